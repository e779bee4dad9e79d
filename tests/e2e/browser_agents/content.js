// The extension's content script in a web page. Firefox also offers the
// page's own fetch as content.fetch; both are tried there.
'use strict';

runTestCommands(CONTROL, `${EXTENSION}/content@${location.host}`, {
  fetch: fetchAndRead,
  async pageFetch({url, init}) {
    if (typeof content === 'undefined' || typeof content.fetch !== 'function') {
      return {unavailable: 'no content.fetch in this content script'};
    }
    try {
      const reply = await content.fetch(url, init && cloneInto(init, content));
      return {type: reply.type, status: reply.status, body: await reply.text()};
    } catch (error) {
      return {error: String(error)};
    }
  },
});
