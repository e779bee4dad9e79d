// A web page of another site that tries the service every way a page can
// reach another origin, and keeps whatever of the answers it is able to read.
// Its address names its agent and the control server: ?agent=...&control=...
'use strict';

const pause = (milliseconds) => new Promise((resolve) => setTimeout(resolve, milliseconds));

// What a page may read from a frame: its text, or the refusal.
function readText(getDocument) {
  try {
    return {text: getDocument().body?.innerText ?? ''};
  } catch (error) {
    return {denied: String(error)};
  }
}

function loadEvent(element) {
  return new Promise((resolve) => {
    element.onload = () => resolve('load');
    element.onerror = () => resolve('error');
    setTimeout(() => resolve('no event'), 10000);
  });
}

const webPageOps = {
  fetch: fetchAndRead,

  async element({tag, url}) {
    const element = document.createElement(tag);
    const event = loadEvent(element);
    element.src = url;
    document.body.append(element);
    const result = {event: await event};
    if (tag === 'iframe') Object.assign(result, readText(() => element.contentDocument));
    return result;
  },

  // A text/plain form joins its one field as name=value: enough to send JSON.
  async form({url, name, value}) {
    const frame = document.createElement('iframe');
    frame.name = `sink-${Math.random()}`;
    const event = loadEvent(frame);
    document.body.append(frame);
    const form = document.createElement('form');
    Object.assign(form, {method: 'post', enctype: 'text/plain', action: url, target: frame.name});
    const field = document.createElement('input');
    Object.assign(field, {type: 'hidden', name, value});
    form.append(field);
    document.body.append(form);
    form.submit();
    return {event: await event, ...readText(() => frame.contentDocument)};
  },

  async beacon({url, body}) {
    return {queued: navigator.sendBeacon(url, body)};
  },

  async openWindow({url}) {
    const opened = window.open(url);
    if (!opened) return {opened: false};
    // Until the answer arrives the new window shows an empty page of this
    // page's own origin; afterwards its document is out of reach.
    for (let tries = 0; tries < 50; ++tries) {
      await pause(100);
      try {
        if (opened.location.href === 'about:blank') continue;
        return {opened: true, text: opened.document.body?.innerText ?? ''};
      } catch (error) {
        return {opened: true, denied: String(error)};
      }
    }
    return {opened: true, text: 'still about:blank'};
  },
};

const parameters = new URLSearchParams(location.search);
runTestCommands(parameters.get('control'), parameters.get('agent'), webPageOps);
