// Injected before the page's scripts: a recording stand-in for the web view's native side. It records every
// native call, answers from a table the test sets (a value, or a function of the call's parameters), holds
// answers of the functions named in "hold" until the test releases them, and emits "state" and "meters".
(() => {
  const listeners = new Map();
  let nextToken = 0;
  const fake = {
    calls: [],
    held: [],
    hold: new Set(),
    answers: {
      getState: () => fake.state,
      getPresets: [],
      editorReady: "",
      claimProductTour: false,
      getPresetSamples: "Preset not found. Refresh the preset list to try again.",
      armSampleDrag: "",
      armPreviewDrag: "",
      getExportStorage: { files: 0, bytes: 0 },
      clearExports: "",
      getWaveform: null,
      command: "",
    },
    state: null,
    emit(eventId, payload) {
      for (const listener of Array.from((listeners.get(eventId) ?? new Map()).values())) listener(payload);
    },
    complete(resultId, result) {
      setTimeout(() => fake.emit("__juce__complete", { promiseId: resultId, result }), 0);
    },
    // Answers the oldest held call of a function.
    release(name, result) {
      const index = fake.held.findIndex((call) => call.name === name);
      if (index < 0) throw new Error(`no held call of ${name}`);
      const [call] = fake.held.splice(index, 1);
      fake.complete(call.resultId, result);
    },
  };
  const backend = {
    addEventListener(eventId, listener) {
      if (!listeners.has(eventId)) listeners.set(eventId, new Map());
      const token = nextToken++;
      listeners.get(eventId).set(token, listener);
      return [eventId, token];
    },
    removeEventListener([eventId, token]) {
      listeners.get(eventId)?.delete(token);
    },
    emitEvent(eventId, payload) {
      if (eventId !== "__juce__invoke") return;
      const call = JSON.parse(JSON.stringify(payload));
      fake.calls.push(call);
      if (fake.hold.has(call.name)) {
        fake.held.push(call);
        return;
      }
      const answer = fake.answers[call.name];
      fake.complete(call.resultId, typeof answer === "function" ? answer(...call.params) : answer);
    },
  };
  window.__fake = fake;
  window.__JUCE__ = { backend, initialisationData: { __juce__functions: Object.keys(fake.answers) } };
})();
