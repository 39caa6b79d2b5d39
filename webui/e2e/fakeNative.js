// The one fake native side of the browser tests. Runs in the page before any page script (a Playwright init
// script, made by fakeNativeScript in fixtures.mjs): records every native call and answers it the way the plug-in
// does, from a table a test may change (a value, or a function of the call's parameters); holds the answers of
// the functions named in "hold" until the test releases them; emits "state" and "meters".
//
// It stands either behind the web view's own integration script (window.webkit's message handler, the built
// page) or, with config.direct, in place of it (window.__JUCE__ itself, the pad editor's harness).
// config.demo answers like the demo kit's plug-in: saved presets, their samples and exports, and the mixer's
// mute, solo and MIDI learn echoed back in the next state. Tests steer it through window.__veltoFake.
(function (config) {
  "use strict";
  const listeners = new Map();
  let nextToken = 0;
  const fake = {
    calls: [],
    held: [],
    hold: new Set(),
    state: config.state ?? null,
    stateAnsweredAt: 0,
    readyAt: 0,
    answers: {
      getState: () => {
        fake.stateAnsweredAt = performance.now();
        return fake.state;
      },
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
    emit(eventId, payload) {
      if (config.direct) {
        for (const listener of Array.from((listeners.get(eventId) ?? new Map()).values())) listener(payload);
      } else window.__JUCE__.backend.emitByBackend(eventId, JSON.stringify(payload));
    },
    setState(patch) {
      fake.state = Object.assign({}, fake.state, patch);
      fake.emit("state", fake.state);
    },
    commands() {
      return fake.calls.filter((call) => call.name === "command").map((call) => call.params[0]);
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
    receive(payload) {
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

  if (config.demo) {
    Object.assign(fake.answers, {
      getPresets: config.presets ?? [],
      claimProductTour: config.claim === true,
      getPresetSamples: (presetId) => ({
        presetId,
        title: "Demo Kit",
        description: "Eight synthesised drum sounds.",
        samples: fake.state.pads
          .filter((pad) => pad.populated)
          .map((pad, index) => ({
            index,
            title: pad.title,
            note: pad.note,
            channels: index % 2 === 0 ? 1 : 2,
            prompt: `A punchy ${pad.title.toLowerCase()} with a short tail`,
            duration: 0.5 + index * 0.25,
            exportId: `export-${index}`,
          })),
      }),
      getExportStorage: { files: 3, bytes: 5767168 },
      command: (command) => {
        if (command.type === "mix" && (command.control === "mute" || command.control === "solo")) {
          const pads = fake.state.pads.map((pad, i) =>
            i === command.index ? Object.assign({}, pad, { [command.control]: command.value }) : pad,
          );
          setTimeout(() => fake.setState({ pads }), 0);
        }
        if (command.type === "learn") setTimeout(() => fake.setState({ learningPad: command.index }), 0);
        return "";
      },
    });
  }

  window.__veltoFake = fake;
  if (config.direct) {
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
        if (eventId === "__juce__invoke") fake.receive(payload);
      },
    };
    window.__JUCE__ = { backend, initialisationData: { __juce__functions: Object.keys(fake.answers) } };
  } else {
    window.webkit = {
      messageHandlers: {
        __juce__: {
          postMessage(text) {
            const message = JSON.parse(text);
            if (message.eventId === "__juce__invoke") fake.receive(message.payload);
          },
        },
      },
    };
  }

  new MutationObserver(() => {
    if (document.body.dataset.veltoState === "ready" && fake.readyAt === 0)
      requestAnimationFrame(() => {
        fake.readyAt = performance.now();
      });
  }).observe(document, { attributes: true, subtree: true, attributeFilter: ["data-velto-state"] });
});
