import { describe, expect, it } from "vitest";
import { detailsError, durationText, sampleLine, selectPreset, storageText } from "./rules";
import { parseDetails, parseStorage } from "../bridge/schema";

const list = [
  { id: "/p/A.veltokit", title: "A", current: false },
  { id: "/p/B.veltokit", title: "B", current: true },
  { id: "/p/C.veltokit", title: "C", current: false },
];

describe("preset selection", () => {
  it.each([
    ["keeps a still listed selection", list, "/p/C.veltokit", "/p/C.veltokit"],
    ["moves to the current preset when the selection is gone", list, "/p/Z.veltokit", "/p/B.veltokit"],
    ["starts on the current preset", list, null, "/p/B.veltokit"],
    ["else the first", list.map((entry) => ({ ...entry, current: false })), null, "/p/A.veltokit"],
    ["nothing in an empty list", [], "/p/A.veltokit", null],
  ])("%s", (_name, presets, previous, expected) => {
    expect(selectPreset(presets, previous)).toBe(expected);
  });
});

describe("export storage footer", () => {
  it.each([
    [null, "Export storage"],
    [{ files: 0, bytes: 0 }, "Exports: 0 files · 0.0 MB"],
    [{ files: 1, bytes: 524288 }, "Exports: 1 file · 0.5 MB"],
    [{ files: 2, bytes: 1048576 * 12.34 }, "Exports: 2 files · 12.3 MB"],
    [{ files: 3, bytes: 1048576 * 0.05 - 1 }, "Exports: 3 files · 0.0 MB"],
  ])("%j", (storage, expected) => {
    expect(storageText(storage === null ? null : { files: storage.files, bytes: Math.round(storage.bytes) })).toBe(
      expected,
    );
  });

  it.each([
    [{ files: 1, bytes: 10 }, true],
    [{ files: "1", bytes: 10 }, false],
    [{ files: 1 }, false],
    [{ files: -1, bytes: 0 }, false],
    ["", false],
    [null, false],
  ])("storage answer %j accepted: %s", (answer, ok) => {
    expect(parseStorage(answer) !== null).toBe(ok);
  });
});

describe("preset details", () => {
  const sample = { index: 2, title: "Snare", note: 60, channels: 1, prompt: "snare", duration: 1.5, exportId: "x" };
  const details = { presetId: "/p/A.veltokit", title: "A", description: "", samples: [sample] };

  it.each([
    ["well formed", details, true],
    ["no samples", { ...details, samples: [] }, true],
    ["missing description", { presetId: "/p", title: "A", samples: [] }, false],
    ["samples not an array", { ...details, samples: {} }, false],
    ["sample without exportId field", { ...details, samples: [{ ...sample, exportId: undefined }] }, true],
    ["exportId not a string", { ...details, samples: [{ ...sample, exportId: 5 }] }, false],
    ["pad index out of range", { ...details, samples: [{ ...sample, index: 8 }] }, false],
    ["three channels", { ...details, samples: [{ ...sample, channels: 3 }] }, false],
    ["duration not a number", { ...details, samples: [{ ...sample, duration: "1" }] }, false],
    ["a string", "Preset not found.", false],
  ])("%s", (_name, answer, ok) => {
    expect(parseDetails(answer) !== null).toBe(ok);
  });

  it.each([
    ["without the field", (({ exportId: _, ...rest }) => rest)(sample)],
    ["with a null field", { ...sample, exportId: null }],
  ])("keeps a sample %s, with no export id, beside its neighbours", (_name, bare) => {
    const parsed = parseDetails({ ...details, samples: [sample, bare, { ...sample, index: 3 }] });
    expect(parsed?.samples.map((entry) => [entry.index, entry.exportId])).toEqual([
      [2, "x"],
      [2, ""],
      [3, "x"],
    ]);
  });

  it("writes a sample's line and duration", () => {
    expect(sampleLine(sample)).toBe("Pad 3 · C3 · Mono");
    expect(sampleLine({ ...sample, index: 7, note: 0, channels: 2 })).toBe("Pad 8 · C-2 · Stereo");
    expect(durationText(1.5)).toBe("1.50 s");
    expect(durationText(0.456)).toBe("0.46 s");
  });

  it("writes the failure with the preset title and a default", () => {
    expect(detailsError("Kit 2", "Preset not found. Refresh the preset list to try again.")).toBe(
      "Kit 2: Preset not found. Refresh the preset list to try again. Refresh to try again.",
    );
    expect(detailsError("Kit 2", "")).toBe("Kit 2: Could not read this preset. Refresh to try again.");
  });
});
