/*
 * Holds the page side of the bridge as one raw string literal returned by script_source. The
 * script acts only in the top frame of an app: page and only when the shell's handler exists. It
 * posts each call to that handler as JSON text. It keeps a map of callbacks for each event name,
 * keyed by increasing ids. It exposes invoke and listen on a frozen window property and leaves the
 * delivery function for the shell to call.
 */
#include "desktop/platform/bridge_script.h"

namespace marrowind::bridge {

// Plain statements only: the page's content-security policy allows no eval.
const char* script_source() {
  // A reply carrying an "err" key rejects with that value; any other reply resolves to its "ok".
  // Every rejection is reduced to a string, and a leading "Error: " is stripped. deliver loops
  // over a copy of the callbacks, so a callback that unsubscribes does not disturb the loop. A
  // callback that throws is logged and the rest still run.
  return R"JS((() => {
  'use strict';
  if (window.top !== window || window.location.protocol !== 'app:') return;
  const handler = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.marrowind;
  if (!handler) return;

  const reason = (error) => {
    if (typeof error === 'string') return error;
    if (error instanceof Error) return error.message.replace(/^Error: /, '');
    return String(error);
  };

  function invoke(name, args) {
    let message;
    try {
      message = JSON.stringify({ cmd: String(name), args: args === undefined ? null : args });
    } catch (error) {
      return Promise.reject(`the arguments of ${name} cannot be sent: ${reason(error)}`);
    }
    return handler.postMessage(message)
      .then((text) => {
        const answer = JSON.parse(text);
        if (Object.prototype.hasOwnProperty.call(answer, 'err')) throw answer.err;
        return answer.ok;
      })
      .catch((error) => {
        throw reason(error);
      });
  }

  const listeners = new Map();
  let nextId = 1;

  function listen(event, callback) {
    if (typeof callback !== 'function') {
      return Promise.reject('event.listen needs a function to call');
    }
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Map());
    const id = nextId++;
    listeners.get(name).set(id, callback);
    return Promise.resolve(() => {
      const forName = listeners.get(name);
      if (forName) forName.delete(id);
    });
  }

  function deliver(event, payload) {
    const forName = listeners.get(event);
    if (!forName) return;
    for (const [id, callback] of [...forName]) {
      try {
        callback({ event, id, payload });
      } catch (error) {
        console.error(error);
      }
    }
  }

  const bridge = Object.freeze({
    core: Object.freeze({ invoke }),
    invoke,
    event: Object.freeze({ listen }),
  });
  Object.defineProperty(window, 'marrowind', { value: bridge, enumerable: true });
  Object.defineProperty(window, '__marrowindDeliver', { value: deliver });
  if (document.documentElement) document.documentElement.setAttribute('data-in-app', '');
})();
)JS";
}

}  // namespace marrowind::bridge
