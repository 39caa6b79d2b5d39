import { afterEach, describe, expect, it } from "vitest";
import * as native from "./native";
import { installFakeJuce, removeFakeJuce } from "../test/fakeJuce";
import demoState from "../test/demoState.json";
import type { Command, SampleRange } from "./commands";

afterEach(removeFakeJuce);

const invalid = native.invalidResponseMessage;
const state = demoState;

describe("native function wrappers", () => {
  // Each row: the call, the function and arguments it sends, the native answer, and either the value or the
  // error the page sees.
  const trigger: Command = { type: "trigger", index: 2 };
  const newKit: Command = { type: "newKit" };
  const preview: SampleRange = { draftId: "d", source: "saved", revision: 0, startFrame: 0, endFrame: 10 };
  const drag = "Could not start the sample drag.";
  const clear = "Could not clear exports.";
  type Row = {
    call: () => Promise<unknown>;
    sends: [string, unknown[]];
    answer: unknown;
    value?: unknown;
    error?: string;
  };
  const rows: Row[] = [
    { call: native.getState, sends: ["getState", []], answer: state, value: state },
    { call: native.getState, sends: ["getState", []], answer: null, error: invalid },
    { call: () => native.command(trigger), sends: ["command", [trigger]], answer: "", value: undefined },
    { call: () => native.command(newKit), sends: ["command", [newKit]], answer: "Busy.", error: "Busy." },
    { call: () => native.command(newKit), sends: ["command", [newKit]], answer: 1, error: invalid },
    { call: native.claimProductTour, sends: ["claimProductTour", []], answer: true, value: true },
    { call: native.claimProductTour, sends: ["claimProductTour", []], answer: "true", value: false },
    { call: () => native.getPresetSamples("a"), sends: ["getPresetSamples", ["a"]], answer: "No.", error: "No." },
    { call: () => native.armSampleDrag("a", 3, "e"), sends: ["armSampleDrag", ["a", 3, "e"]], answer: 0, error: drag },
    { call: () => native.armPreviewDrag(preview), sends: ["armPreviewDrag", [preview]], answer: "", value: undefined },
    { call: native.clearExports, sends: ["clearExports", []], answer: {}, error: clear },
    { call: native.clearExports, sends: ["clearExports", []], answer: "Not removed.", error: "Not removed." },
    { call: () => native.getWaveform("d", "saved"), sends: ["getWaveform", ["d", "saved"]], answer: null, value: null },
  ];

  it.each(rows)("$sends.0 answering $answer", async ({ call, sends: [name, params], answer, value, error }) => {
    const juce = installFakeJuce();
    const result = call();
    expect(juce.invocations).toEqual([{ name, params, resultId: expect.any(Number) }]);
    juce.answer(name, answer);
    if (error === undefined) await expect(result).resolves.toEqual(value);
    else await expect(result).rejects.toThrow(error);
  });

  it("matches completions to calls by id and ignores stray ones", async () => {
    const juce = installFakeJuce();
    const first = native.getPresets();
    const second = native.getExportStorage();
    const [a, b] = juce.invocations;
    juce.complete(12345, "stray");
    juce.complete(b!.resultId, { bytes: 10, files: 1 });
    juce.complete(a!.resultId, []);
    juce.complete(a!.resultId, ["late duplicate"]);
    await expect(first).resolves.toEqual([]);
    await expect(second).resolves.toEqual({ bytes: 10, files: 1 });
    expect(a!.resultId).not.toBe(b!.resultId);
  });
});

describe("without a working native side", () => {
  const cases: { name: string; setUp: () => void; error: string }[] = [
    { name: "no backend", setUp: () => {}, error: native.unavailableMessage },
    { name: "function not registered", setUp: () => installFakeJuce(["command"]), error: native.unavailableMessage },
    {
      name: "backend throws",
      setUp: () => {
        installFakeJuce().backend.emitEvent = () => {
          throw new Error("The web view is gone.");
        };
      },
      error: "The web view is gone.",
    },
  ];

  it.each(cases)("getState fails at once: $name", async ({ setUp, error }) => {
    setUp();
    await expect(native.getState()).rejects.toThrow(error);
  });

  it("subscribing without a backend delivers nothing and unsubscribes safely", () => {
    expect(() => native.subscribe("state", () => {})()).not.toThrow();
  });
});

describe("events", () => {
  it("delivers state and meters objects until unsubscribed", () => {
    const juce = installFakeJuce();
    const seen: unknown[] = [];
    const stopState = native.subscribe("state", (payload) => seen.push(payload));
    const stopMeters = native.subscribe("meters", (payload) => seen.push(payload));
    juce.emit("state", state);
    juce.emit("meters", { peaks: [0, 0] });
    juce.emit("state", "not an object");
    stopState();
    stopMeters();
    juce.emit("state", state);
    expect(seen).toEqual([state, { peaks: [0, 0] }]);
  });
});
