import { afterEach, describe, expect, it } from "vitest";
import * as native from "./native";
import { installFakeJuce, removeFakeJuce } from "./test/fakeJuce";

afterEach(removeFakeJuce);

const invalid = native.invalidResponseMessage;
const state = { title: "Kit", pads: [] };

describe("native function wrappers", () => {
  // Each row: the call, what the native side answers, and either the value or the error the page sees.
  const rows: {
    call: () => Promise<unknown>;
    name: string;
    params: unknown[];
    answer: unknown;
    value?: unknown;
    error?: string;
  }[] = [
    { call: native.getState, name: "getState", params: [], answer: state, value: state },
    { call: native.getState, name: "getState", params: [], answer: null, error: invalid },
    { call: () => native.command({ type: "trigger", index: 2 }), name: "command", params: [{ type: "trigger", index: 2 }], answer: "", value: undefined },
    { call: () => native.command({ type: "newKit" }), name: "command", params: [{ type: "newKit" }], answer: "The kit is busy.", error: "The kit is busy." },
    { call: () => native.command({ type: "newKit" }), name: "command", params: [{ type: "newKit" }], answer: 1, error: invalid },
    { call: native.claimProductTour, name: "claimProductTour", params: [], answer: true, value: true },
    { call: native.claimProductTour, name: "claimProductTour", params: [], answer: "true", value: false },
    { call: () => native.getPresetSamples("a"), name: "getPresetSamples", params: ["a"], answer: "Invalid preset request.", error: "Invalid preset request." },
    { call: () => native.armSampleDrag("a", 3, "e"), name: "armSampleDrag", params: ["a", 3, "e"], answer: null, error: "Could not start the sample drag." },
    { call: () => native.armPreviewDrag({ source: "saved" }), name: "armPreviewDrag", params: [{ source: "saved" }], answer: "", value: undefined },
    { call: native.clearExports, name: "clearExports", params: [], answer: {}, error: "Could not clear exports." },
    { call: native.clearExports, name: "clearExports", params: [], answer: "Could not remove a file.", error: "Could not remove a file." },
    { call: () => native.getWaveform("d", "generated"), name: "getWaveform", params: ["d", "generated"], answer: null, value: null },
  ];

  it.each(rows)("$name answering $answer", async ({ call, name, params, answer, value, error }) => {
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
