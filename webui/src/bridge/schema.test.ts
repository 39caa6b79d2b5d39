import { describe, expect, it } from "vitest";
import demoState from "../test/demoState.json";
import type { EditorState } from "./schema";
import { parseState } from "./schema";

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
