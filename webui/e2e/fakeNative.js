// Runs in the page before any page script (a Playwright init script): stands in for the web view's message
// handler behind the shared integration script, records every native call and answers it the way the plug-in
// does. Tests steer it through window.__veltoFake.
(function (config) {
  "use strict";
  const fake = {
    calls: [],
    state: config.state,
    presets: config.presets,
    claim: config.claim,
    commandAnswers: {},
    stateAnsweredAt: 0,
    readyAt: 0,
    emit(eventId, payload) {
      window.__JUCE__.backend.emitByBackend(eventId, JSON.stringify(payload));
    },
    setState(patch) {
      fake.state = Object.assign({}, fake.state, patch);
      fake.emit("state", fake.state);
    },
    commands() {
      return fake.calls.filter((call) => call.name === "command").map((call) => call.params[0]);
    },
    answer(name, params) {
      switch (name) {
        case "getState":
          fake.stateAnsweredAt = performance.now();
          return fake.state;
        case "getPresets":
          return fake.presets;
        case "editorReady":
          return "";
        case "claimProductTour":
          return fake.claim;
        case "getPresetSamples":
          return {
            presetId: params[0],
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
          };
        case "getExportStorage":
          return { files: 3, bytes: 5767168 };
        case "command": {
          const command = params[0];
          const answer = fake.commandAnswers[command.type];
          if (answer !== undefined) return answer;
          if (command.type === "mix" && (command.control === "mute" || command.control === "solo")) {
            const pads = fake.state.pads.map((pad, i) =>
              i === command.index ? Object.assign({}, pad, { [command.control]: command.value }) : pad,
            );
            setTimeout(() => fake.setState({ pads }), 0);
          }
          if (command.type === "learn") setTimeout(() => fake.setState({ learningPad: command.index }), 0);
          return "";
        }
        default:
          return null;
      }
    },
  };
  window.__veltoFake = fake;
  window.webkit = {
    messageHandlers: {
      __juce__: {
        postMessage(text) {
          const message = JSON.parse(text);
          if (message.eventId !== "__juce__invoke") return;
          const { name, params, resultId } = message.payload;
          fake.calls.push({ name, params });
          const result = fake.answer(name, params);
          setTimeout(() => fake.emit("__juce__complete", { promiseId: resultId, result }), 0);
        },
      },
    },
  };
  new MutationObserver(() => {
    if (document.body.dataset.veltoState === "ready" && fake.readyAt === 0)
      requestAnimationFrame(() => {
        fake.readyAt = performance.now();
      });
  }).observe(document, { attributes: true, subtree: true, attributeFilter: ["data-velto-state"] });
});
