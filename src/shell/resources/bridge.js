// Placed in the page before its own script. Defines the application's
// callable operations under varnelo.main.App and the event runtime
// varneloRuntime, and starts window moves from the page's drag region.
(() => {
  'use strict';
  const calls = window.webkit.messageHandlers.varneloCall;
  const windowRequests = window.webkit.messageHandlers.varneloWindow;
  const operations = __OPERATIONS__;
  let lastId = 0;

  function rejectionText(failure) {
    if (typeof failure === 'string') return failure;
    if (failure && typeof failure.message === 'string') return failure.message;
    return String(failure);
  }

  function call(name, args) {
    const id = ++lastId;
    return calls.postMessage(JSON.stringify({ id, name, args })).then(
      (reply) => {
        const answer = JSON.parse(reply);
        if (answer.id !== id) throw 'reply to another call';
        if ('error' in answer) throw answer.error;
        return answer.result;
      },
      (failure) => { throw rejectionText(failure); });
  }

  const App = {};
  for (const operation of operations) {
    App[operation] = (...args) => call('main.App.' + operation, args);
  }
  Object.defineProperty(window, 'varnelo', {
    value: Object.freeze({ main: Object.freeze({ App: Object.freeze(App) }) }),
  });

  const listeners = new Map();
  Object.defineProperty(window, 'varneloRuntime', {
    value: Object.freeze({
      // Calls `listener` with the payload items of every later event `name`.
      on(name, listener) {
        if (!listeners.has(name)) listeners.set(name, []);
        listeners.get(name).push(listener);
      },
      // Used by the application to deliver an event.
      deliver(name, items) {
        for (const listener of (listeners.get(name) || []).slice()) {
          try {
            listener(...items);
          } catch (error) {
            console.error(error);
          }
        }
      },
    }),
  });

  // A single primary press in the drag region followed by a move with the
  // button still down moves the window; the shell watches the pointer from the
  // press on, so a press without a move stays a click.
  const dragProperty = '--varnelo-drag';
  function inDragRegion(target) {
    const element = target instanceof Element ? target : target && target.parentElement;
    return !!element && getComputedStyle(element).getPropertyValue(dragProperty).trim() === 'drag';
  }
  window.addEventListener('mousedown', (event) => {
    if (event.button === 0 && event.detail === 1 && inDragRegion(event.target)) {
      windowRequests.postMessage('drag-press');
    }
  }, true);
})();
