#pragma once

// The page-side integration script, injected into the top frame before any page script. It gives the page
// window.__JUCE__ in the shape JUCE 8's front-end library expects: backend.addEventListener /
// removeEventListener / emitEvent, initialisationData (with __juce__functions), postMessage. Native functions
// are called by emitting
// "__juce__invoke" {name, params, resultId} and completed by the native side emitting "__juce__complete".
// The text "@INITIALISATION_DATA@" is replaced with a JSON object.

namespace velto::webview
{

inline constexpr const char* integrationScript = R"JS((function () {
  "use strict";
  if (window.__JUCE__ !== undefined) return;
  const handler = window.webkit.messageHandlers.__juce__;
  const post = (text) => handler.postMessage(String(text));
  const listeners = new Map();
  let nextListenerId = 0;
  const dispatch = (eventId, payload) => {
    const list = listeners.get(eventId);
    if (list === undefined) return;
    for (const fn of Array.from(list.values())) {
      try { fn(payload); } catch (error) { setTimeout(() => { throw error; }); }
    }
  };
  const backend = Object.freeze({
    addEventListener(eventId, fn) {
      if (!listeners.has(eventId)) listeners.set(eventId, new Map());
      const id = nextListenerId++;
      listeners.get(eventId).set(id, fn);
      return [eventId, id];
    },
    removeEventListener([eventId, id]) {
      const list = listeners.get(eventId);
      if (list !== undefined) list.delete(id);
    },
    emitEvent(eventId, object) {
      post(JSON.stringify({ eventId: String(eventId), payload: object === undefined ? null : object }));
    },
    emitByBackend(eventId, payloadText) {
      dispatch(eventId, JSON.parse(payloadText));
    },
  });
  Object.defineProperty(window, "__JUCE__", {
    value: Object.freeze({
      backend,
      initialisationData: Object.freeze(@INITIALISATION_DATA@),
      postMessage: post,
    }),
    writable: false,
    configurable: false,
  });
})();
)JS";

} // namespace velto::webview
