import { describe, expect, it } from "vitest";
import demoState from "../test/demoState.json";
import type { EditorState } from "./schema";
import * as v from "valibot";
import { parseMeters, parseState, strictSchemas } from "./schema";

const base = demoState as EditorState;

// A pad patched on pad 3 only; the rest stay as in the demo state.
function withPad3(patch: Record<string, unknown>, drop?: string): unknown {
  return {
    ...base,
    pads: base.pads.map((pad, index) => {
      if (index !== 2) return pad;
      const copy: Record<string, unknown> = { ...pad, ...patch };
      if (drop !== undefined) delete copy[drop];
      return copy;
    }),
  };
}

describe("state checks", () => {
  it("accepts the demo state and a pad with a waiting take", () => {
    expect(parseState(base)).not.toBeNull();
    expect(parseState(withPad3({ takeWaiting: true }))?.pads[2]?.takeWaiting).toBe(true);
  });

  it.each([
    ["a pad without takeWaiting", withPad3({}, "takeWaiting")],
    ["a pad with a text takeWaiting", withPad3({ takeWaiting: "yes" })],
    ["a pad with a null takeWaiting", withPad3({ takeWaiting: null })],
    ["a pad without populated", withPad3({}, "populated")],
  ])("refuses %s", (_name, value) => expect(parseState(value)).toBeNull());
});

describe("unknown fields", () => {
  it("are dropped by the page's schemas and refused by the strict ones", () => {
    const withExtra = { ...base, newField: 1, pads: base.pads.map((pad) => ({ ...pad, later: true })) };
    const parsed = parseState(withExtra);
    expect(parsed).not.toBeNull();
    expect(parsed).not.toHaveProperty("newField");
    expect(parsed?.pads[0]).not.toHaveProperty("later");
    expect(v.safeParse(strictSchemas.state, base).success).toBe(true);
    expect(v.safeParse(strictSchemas.state, { ...base, newField: 1 }).success).toBe(false);
    expect(v.safeParse(strictSchemas.state, withPad3({ later: true })).success).toBe(false);
  });
});

describe("meters checks", () => {
  const meters = {
    peaks: [0.5, 0.25],
    hits: [0, 1, 2, 3, 4, 5, 6, 7],
    padPeaks: Array.from({ length: 8 }, () => [0, 0]),
    preview: { draftId: "", source: "saved", revision: 0, positionFrame: 0, playing: false },
  };
  it.each([
    ["well formed", meters, true],
    ["three master peaks", { ...meters, peaks: [0, 0, 0] }, false],
    ["seven hits", { ...meters, hits: meters.hits.slice(1) }, false],
    ["a text peak", { ...meters, padPeaks: [["0", 0], ...meters.padPeaks.slice(1)] }, false],
    ["no preview", { ...meters, preview: undefined }, false],
    ["a preview without playing", { ...meters, preview: { ...meters.preview, playing: undefined } }, false],
  ])("%s", (_name, value, ok) => expect(parseMeters(value) !== null).toBe(ok));
});
