import { describe, expect, it } from "vitest";
import {
  clampSeek,
  clampTrimEnd,
  clampTrimStart,
  columnBars,
  formatTime,
  keyStep,
  keyTarget,
  maxZoom,
  panView,
  revealFrame,
  trimReadout,
  zoomView,
  playheadFrame,
  resolveRange,
  timeReadout,
} from "./waveform";
import { newDraftId } from "./draftId";
import { parseWaveform } from "../bridge/schema";

describe("draft ids", () => {
  it("are 32 lower-case hex digits and differ per opening", () => {
    const a = newDraftId();
    expect(a).toMatch(/^[0-9a-f]{32}$/);
    expect(newDraftId()).not.toBe(a);
  });
});

describe("waveform answers", () => {
  const good = { revision: 2, sampleRate: 44100, totalFrames: 100, peaks: [[-1, 1, -2, 2]] };
  it.each([
    ["well formed", good, "ok"],
    [
      "stereo",
      {
        ...good,
        peaks: [
          [-1, 1],
          [-3, 3],
        ],
      },
      "ok",
    ],
    ["null", null, "none"],
    ["undefined", undefined, "none"],
    ["a string", "no", "invalid"],
    ["an array", [good], "invalid"],
    ["odd peak count", { ...good, peaks: [[-1, 1, 2]] }, "invalid"],
    [
      "channels of different lengths",
      {
        ...good,
        peaks: [
          [-1, 1],
          [-1, 1, -1, 1],
        ],
      },
      "invalid",
    ],
    ["no channels", { ...good, peaks: [] }, "invalid"],
    [
      "three channels",
      {
        ...good,
        peaks: [
          [0, 0],
          [0, 0],
          [0, 0],
        ],
      },
      "invalid",
    ],
    ["huge peak", { ...good, peaks: [[-1, 1e9]] }, "invalid"],
    ["fractional peak", { ...good, peaks: [[-1, 0.5]] }, "invalid"],
    ["too many pairs", { ...good, peaks: [new Array(4098).fill(0)] }, "invalid"],
    ["huge total", { ...good, totalFrames: 1e12 }, "invalid"],
    ["negative total", { ...good, totalFrames: -1 }, "invalid"],
    ["zero rate", { ...good, sampleRate: 0 }, "invalid"],
    ["string revision", { ...good, revision: "2" }, "invalid"],
    ["missing peaks", { revision: 0, sampleRate: 1, totalFrames: 1 }, "invalid"],
  ])("%s", (_name, value, expected) => {
    const parsed = parseWaveform(value);
    expect(parsed === null ? "none" : parsed === "invalid" ? "invalid" : "ok").toBe(expected);
  });
});

describe("columns", () => {
  it("uses one column per pair up to 192 and spans the drawing", () => {
    const three = columnBars([-32768, 32767, 0, 0, -16384, 16384]);
    expect(three.map((bar) => bar.x)).toEqual([0, 128, 256]);
    expect(three[0]?.width).toBe(127);
    // Full scale reaches the band's edges, silence keeps the minimum height at the centre.
    expect(three[0]?.y).toBeCloseTo(0, 2);
    expect(three[0]?.height).toBeCloseTo(48, 2);
    expect(three[1]).toMatchObject({ y: 24, height: 0.5 });
    expect(three[2]).toMatchObject({ y: 12, height: 24 });
  });

  it("merges pairs into 192 columns: the smallest minimum and largest maximum", () => {
    // 2048 pairs: column c covers pairs floor(c*2048/192) .. floor((c+1)*2048/192).
    const pairs: number[] = [];
    for (let p = 0; p < 2048; ++p) pairs.push(p === 11 ? -32768 : 0, p === 10 ? 16384 : 0);
    const bars = columnBars(pairs);
    expect(bars).toHaveLength(192);
    expect(bars[1]?.x).toBe(2);
    expect(bars[1]?.width).toBe(1);
    // Column 0 covers pairs 0..9, column 1 pairs 10..20.
    expect(bars[0]?.height).toBe(0.5);
    expect(bars[1]).toMatchObject({ y: 12, height: 36 });
    expect(bars[191]?.x).toBe(382);
  });

  it("draws nothing without pairs", () => {
    expect(columnBars([])).toEqual([]);
  });
});

describe("range, playhead and clamps", () => {
  it.each([
    ["end 0 is the end", { start: 10, end: 0 }, 100, { start: 10, end: 100 }],
    ["end past the sample", { start: 10, end: 500 }, 100, { start: 10, end: 100 }],
    ["start past the sample", { start: 300, end: 0 }, 100, { start: 99, end: 100 }],
    ["empty sample", { start: 5, end: 0 }, 0, { start: 0, end: 0 }],
  ])("%s", (_name, range, total, expected) => {
    expect(resolveRange(range, total)).toEqual(expected);
  });

  it.each([
    [null, 10],
    [5, 10],
    [50, 50],
    [95, 90],
  ])("playhead at %s", (position, expected) => {
    expect(playheadFrame(position, { start: 10, end: 90 })).toBe(expected);
  });

  const range = { start: 10, end: 90 };
  it.each([
    ["seek before the range", clampSeek(0, range), 10],
    ["seek at the end stays on the last frame", clampSeek(90, range), 89],
    ["Up at the end of the range", clampSeek(keyTarget("ArrowUp", 89, 100, 4) ?? -1, range), 89],
    ["End key", clampSeek(keyTarget("End", 40, 100, 4) ?? -1, range), 89],
    ["Home key", clampSeek(keyTarget("Home", 40, 100, 4) ?? -1, range), 10],
    ["trim start past the end handle", clampTrimStart(95, 90), 89],
    ["trim start below 0", clampTrimStart(-7, 90), 0],
    ["trim end before the start handle", clampTrimEnd(3, 10, 100), 11],
    ["trim end past the sample", clampTrimEnd(150, 10, 100), 100],
  ])("%s", (_name, value, expected) => {
    expect(value).toBe(expected);
  });

  it.each([
    ["ArrowLeft", 50, 46],
    ["ArrowDown", 50, 46],
    ["ArrowRight", 50, 54],
    ["ArrowUp", 50, 54],
    ["Enter", 50, null],
  ])("key %s", (key, from, expected) => {
    expect(keyTarget(key, from, 100, 4)).toBe(expected);
  });

  it.each([
    [48000, false, 4800],
    [48000, true, 48000],
    [44100, false, 4410],
    [5, false, 1],
    [1, true, 1],
    [0.2, false, 1],
  ])("step at %s Hz, shift %s", (rate, shift, expected) => {
    expect(keyStep(rate, shift)).toBe(expected);
  });
});

describe("time read-out", () => {
  it.each([
    [0, 48000, "0:00.0"],
    [254400, 48000, "0:05.3"],
    [48000 * 59.96, 48000, "1:00.0"],
    [48000 * 75.25, 48000, "1:15.3"],
    [48000 * 12.34, 48000, "0:12.3"],
  ])("%s frames at %s Hz", (frames, rate, expected) => {
    expect(formatTime(frames, rate)).toBe(expected);
  });

  it("shows the position from the range start and the range length", () => {
    expect(timeReadout(48000 * 3, { start: 48000, end: 48000 * 11 }, 48000)).toBe("0:02.0 / 0:10.0");
  });
});

describe("zoom", () => {
  it.each([
    [2048, 64],
    [1024, 32],
    [64, 2],
    [40, 1],
    [0, 1],
  ])("%i pairs zoom at most %i times", (pairs, most) => expect(maxZoom(pairs)).toBe(most));

  const whole = { start: 0, end: 1000 };
  it.each([
    ["in about the middle", zoomView(whole, 1000, 2, 500, 64), { start: 250, end: 750 }],
    ["in about a frame, which stays where it was", zoomView(whole, 1000, 2, 100, 64), { start: 50, end: 550 }],
    ["in at the start stays inside", zoomView(whole, 1000, 4, 0, 64), { start: 0, end: 250 }],
    ["no further than the most", zoomView({ start: 0, end: 500 }, 1000, 2, 0, 2), { start: 0, end: 500 }],
    ["out to the whole sample", zoomView({ start: 600, end: 850 }, 1000, 0.5, 700, 64), { start: 500, end: 1000 }],
    ["a pan stops at the end", panView({ start: 600, end: 850 }, 1000, 500), { start: 750, end: 1000 }],
    ["a frame left of the view is shown", revealFrame({ start: 500, end: 750 }, 1000, 400), { start: 375, end: 625 }],
    ["a frame in view moves nothing", revealFrame({ start: 500, end: 750 }, 1000, 600), { start: 500, end: 750 }],
  ])("%s", (_name, view, expected) => expect(view).toEqual(expected));

  it("draws only the zoomed window's pairs across the whole drawing", () => {
    const pairs: number[] = [];
    for (let p = 0; p < 64; ++p) pairs.push(-p * 100, p * 100);
    const bars = columnBars(pairs, { first: 32, last: 64 });
    expect(bars).toHaveLength(32);
    expect(bars[0]?.x).toBe(0);
    // The window's first column is pair 32, its last pair 63.
    expect(bars[0]?.height).toBeCloseTo((3200 / 32768) * 48, 6);
    expect(bars[31]?.height).toBeCloseTo((6300 / 32768) * 48, 6);
  });
});

describe("trim read-out and Alt steps", () => {
  it("reads start, end and length in milliseconds and in frames", () => {
    expect(trimReadout({ start: 4848, end: 47952 }, 48000)).toEqual({
      text: "Start 101 ms · End 999 ms · Length 898 ms",
      frames: "Start frame 4848 · End frame 47952 · Length 43104 frames",
    });
  });

  it.each([
    [48000, 48],
    [44100, 44],
    [500, 1],
  ])("Alt steps 1 ms at %i Hz: %i frames", (rate, frames) => expect(keyStep(rate, false, true)).toBe(frames));
});
