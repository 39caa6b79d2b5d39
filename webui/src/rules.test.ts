import { afterEach, describe, expect, it, vi } from "vitest";
import { decayToPosition, faderDrag, keyValue, knobDrag, panDrag, sentValue, shapeDrag } from "./ui/controls";
import demoState from "./test/demoState.json";
import {
  compactLevelText,
  creditText,
  dbToFader,
  faderToDb,
  knobAngle,
  levelText,
  litSegments,
  panText,
  peakToDb,
  segmentZone,
} from "./ui/levels";
import { noteLabel, noteName } from "./ui/notes";
import { PeakHold } from "./ui/peakHold";
import { instrumentIdle, replacementNeedsConfirmation, stateNotices } from "./app/stateRules";
import { endEvent, stepAfterAction, stepAfterBack, stepAfterNext } from "./tour/steps";
import type { TourAction } from "./tour/steps";
import type { EditorState } from "./bridge/schema";

const base = demoState as EditorState;
const state = (patch: Partial<EditorState>): EditorState => ({ ...base, ...patch });

describe("note names", () => {
  it.each([
    [60, "C3", "C3 (60)"],
    [0, "C-2", "C-2 (0)"],
    [61, "C#3", "C#3 (61)"],
    [23, "B-1", "B-1 (23)"],
    [36, "C1", "C1 (36)"],
    [127, "G8", "G8 (127)"],
  ])("%i is %s", (note, name, label) => {
    expect(noteName(note)).toBe(name);
    expect(noteLabel(note)).toBe(label);
  });
});

describe("levels", () => {
  it.each([
    [1, 0],
    [0.5, -6.0206],
    [2, 6],
    [4, 6],
    [0.0001, -60],
    [0, -60],
    [-0.5, -60],
    [Number.NaN, -60],
  ])("peak %f is %f dB", (peak, db) => expect(peakToDb(peak)).toBeCloseTo(db, 3));

  it.each([
    [-60, "−∞ dB", "−∞"],
    [-75, "−∞ dB", "−∞"],
    [-59.96, "-60.0 dB", "-60.0"],
    [-6.02, "-6.0 dB", "-6.0"],
    [-0.04, "0.0 dB", "0.0"],
    [0, "0.0 dB", "0.0"],
    [5.95, "6.0 dB", "6.0"],
  ])("%f dB reads %s", (db, text, compact) => {
    expect(levelText(db)).toBe(text);
    expect(compactLevelText(db)).toBe(compact);
  });

  it.each([
    [-60, 0, "green"],
    [-1.5, 39, "red"],
    [0, 40, "red"],
    [6, 40, "red"],
    [-12, 32, "yellow"],
    [-12.1, 31, "green"],
    [-3, 38, "red"],
    [-3.1, 37, "yellow"],
  ])("%f dB lights %i segments, the last %s", (db, lit, zone) => {
    expect(litSegments(db)).toBe(lit);
    expect(segmentZone(Math.max(1, lit))).toBe(zone);
  });

  it.each([
    [-60, -135],
    [6, 135],
    [-27, 0],
    [-90, -135],
  ])("the knob marker at %f dB points at %f degrees", (db, angle) => expect(knobAngle(db)).toBeCloseTo(angle));
});

describe("credits", () => {
  it.each([
    [null, "--"],
    [0, "0"],
    [0.004, "<0.01"],
    [0.01, "0.01"],
    [12.345, "12.35"],
    [1234.5, "1,234.5"],
    [-2, "-2"],
  ])("%s shows %s", (credits, text) => expect(creditText(credits, "en-US")).toBe(text));

  it("uses the locale's separators", () => expect(creditText(1234.5, "de-DE")).toBe("1.234,5"));
});

describe("fader taper", () => {
  it.each([
    [-60, 0],
    [-45, 0.075],
    [-30, 0.15],
    [-20, 0.325],
    [-10, 0.5],
    [-5, 0.625],
    [0, 0.75],
    [3, 0.875],
    [6, 1],
  ])("%f dB sits at %f and back", (db, position) => {
    expect(dbToFader(db)).toBeCloseTo(position);
    expect(faderToDb(position)).toBeCloseTo(db);
  });

  it.each([
    [-80, 0, -0.5, -60],
    [12, 1, 1.5, 6],
  ])("holds the ends: %f dB and position %f", (db, position, outside, end) => {
    expect(dbToFader(db)).toBe(position);
    expect(faderToDb(outside)).toBe(end);
  });
});

describe("pan text", () => {
  it.each([
    [0, "Center"],
    [0.0004, "Center"],
    [-0.0005, "Center"],
    [0.0006, "0% right"],
    [-0.5, "50% left"],
    [1, "100% right"],
    [0.125, "13% right"],
  ])("%f reads %s", (pan, text) => expect(panText(pan)).toBe(text));
});

describe("knob, dial and fader arithmetic", () => {
  it.each([
    ["knob up 10 px", knobDrag(-6, 10, 0, false), -4],
    ["knob right 10 px with Shift", knobDrag(-6, 0, 10, true), -5.8],
    ["knob up and left cancel", knobDrag(-6, 10, -10, false), -6],
    ["knob clamps at 6", knobDrag(5, 100, 0, false), 6],
    ["knob clamps at -60", knobDrag(-59, -100, 0, false), -60],
    ["pan right 10 px", panDrag(0, 0, 10, false), 0.1],
    ["pan down 10 px with Shift", panDrag(0, -10, 0, true), -0.01],
    ["pan clamps", panDrag(0.9, 50, 0, false), 1],
    ["fader up a quarter of 200 px from -10 dB", faderDrag(-10, 50, 200, false), 0],
    ["fader up a quarter with Shift", faderDrag(-10, 50, 200, true), -9],
    ["fader down to the bottom", faderDrag(0, -400, 200, false), -60],
    ["fader without height keeps its value", faderDrag(-3, 10, 0, false), -3],
  ])("%s", (_name, value, expected) => expect(value).toBeCloseTo(expected, 6));

  it.each([
    ["gain", -6, "ArrowUp", false, -5],
    ["gain", -6, "ArrowRight", true, -5.9],
    ["gain", -6, "ArrowDown", false, -7],
    ["gain", -6, "ArrowLeft", true, -6.1],
    ["gain", 5.5, "ArrowUp", false, 6],
    ["gain", -6, "Home", false, -60],
    ["gain", -6, "End", false, 6],
    ["pan", 0, "ArrowRight", false, 0.05],
    ["pan", 0, "ArrowDown", true, -0.005],
    ["pan", 0.3, "Home", false, -1],
    ["pan", 0.3, "End", false, 1],
    ["gainDb", 0, "ArrowUp", true, 0.1],
    ["gainDb", -60, "ArrowDown", false, -60],
    ["gain", -6, "a", false, null],
    ["pan", 0, "Enter", false, null],
  ] as const)("%s %f with %s (Shift %s) gives %s", (control, value, key, shift, expected) => {
    const result = keyValue(control, value, key, shift);
    if (expected === null) expect(result).toBeNull();
    else expect(result).toBeCloseTo(expected, 6);
  });

  it.each([
    ["gain", -5.96, -6],
    ["gain", 7, 6],
    ["gainDb", -3.14159, -3.142],
    ["pan", -0.00001, 0],
    ["pan", -2, -1],
  ] as const)("%s sends %f as %f", (control, value, sent) => expect(sentValue(control, value)).toBe(sent));
});

describe("the decay knob's travel", () => {
  // Off (the whole sample) is the top of the travel; below it every position is a decay, 1 s at the middle.
  it.each([
    ["off", 0, 1],
    ["the shortest decay", 10, 0],
    ["about a second", 1066, 0.5],
    ["the longest decay", 30000, 1],
  ])("puts %s at %f ms at position %f", (_name, ms, position) => expect(decayToPosition(ms)).toBeCloseTo(position, 4));

  it.each([
    ["a pixel down from off is a long decay", 0, -1, (ms: number) => ms > 29000 && ms < 30000],
    ["a pixel up from the shortest decay lengthens it", 10, 1, (ms: number) => ms > 10 && ms < 12],
    ["up from the longest decay is off", 29900, 5, (ms: number) => ms === 0],
    ["down from the shortest decay stays there", 10, -20, (ms: number) => ms === 10],
  ])("%s", (_name, from, up, holds) => {
    const ms = sentValue("decay", shapeDrag("decay", from, up, 0, false));
    expect(holds(ms), `${ms} ms`).toBe(true);
  });

  it("has no dead travel: every 1/250 of it from the bottom to the top is another value", () => {
    let value = 10;
    let steps = 0;
    for (let sent = 10; sent !== 0; ++steps) {
      value = shapeDrag("decay", value, 1, 0, false);
      const next = sentValue("decay", value);
      expect(next, `step ${steps + 1}`).not.toBe(sent);
      sent = next;
    }
    expect(steps).toBeGreaterThanOrEqual(250);
    expect(steps).toBeLessThanOrEqual(251);
  });
});

describe("peak hold", () => {
  afterEach(() => vi.useRealTimers());

  it("rises at once, holds for a second, then falls to the window's largest level", () => {
    vi.useFakeTimers();
    const hold = new PeakHold();
    const at = (ms: number, db: number) => {
      vi.setSystemTime(ms);
      return hold.update(db);
    };
    expect(at(0, -20)).toBe(-20);
    expect(at(100, -30)).toBe(-20);
    expect(at(500, -12)).toBe(-12); // a new maximum restarts the window
    expect(at(900, -25)).toBe(-12);
    expect(at(1400, -28)).toBe(-12);
    expect(at(1500, -40)).toBe(-25); // the window from 500 ms ended: its largest level after the maximum
    expect(at(2400, -50)).toBe(-25);
    expect(at(2500, -60)).toBe(-40);
    expect(at(3500, -60)).toBe(-60);
  });
});

describe("notifications for successive states", () => {
  type Row = [string, EditorState | null, EditorState, { status: string; statusType: string }[]];
  const rows: Row[] = [
    ["first state with an info status", null, state({ status: "Ready.", statusType: "info", statusId: 4 }), []],
    ["first state with a success status", null, state({ status: "Saved.", statusType: "success" }), []],
    [
      "first state still loading",
      null,
      state({ status: "Loading kit...", statusType: "loading" }),
      [{ status: "Loading kit...", statusType: "loading" }],
    ],
    [
      "first state with a warning",
      null,
      state({ status: "Careful.", statusType: "warning" }),
      [{ status: "Careful.", statusType: "warning" }],
    ],
    [
      "later state with a new info status",
      state({ statusId: 4 }),
      state({ status: "Ready.", statusType: "info", statusId: 5 }),
      [{ status: "Ready.", statusType: "info" }],
    ],
    [
      "later state with the same status id",
      state({ status: "Ready.", statusId: 5 }),
      state({ status: "Ready.", statusId: 5, dirty: true }),
      [],
    ],
    [
      "the same text again under a new id",
      state({ status: "Ready.", statusId: 5 }),
      state({ status: "Ready.", statusId: 6 }),
      [{ status: "Ready.", statusType: "info" }],
    ],
    [
      "an emptied status clears",
      state({ status: "Ready.", statusId: 5 }),
      state({ status: "", statusId: 6 }),
      [{ status: "", statusType: "info" }],
    ],
    [
      "a new storage error",
      state({}),
      state({ generationStorageError: "The outtakes folder is not writable." }),
      [{ status: "The outtakes folder is not writable.", statusType: "error" }],
    ],
    [
      "the same storage error again",
      state({ generationStorageError: "The outtakes folder is not writable." }),
      state({ generationStorageError: "The outtakes folder is not writable.", dirty: true }),
      [],
    ],
    [
      "a storage error in the first state",
      null,
      state({ generationStorageError: "Broken." }),
      [{ status: "Broken.", statusType: "error" }],
    ],
  ];
  it.each(rows)("%s", (_name, previous, next, notices) => expect(stateNotices(previous, next)).toEqual(notices));
});

describe("kit replacement guard", () => {
  const draft = {
    id: "d",
    index: 0,
    revision: 1,
    trackType: "Music" as const,
    hasCandidate: false,
    saving: false,
    saved: false,
    audioReady: true,
  };
  // The rule itself is the native side's (its cases are tested there); the page follows its answer, whatever
  // else the state says.
  it.each([
    ["a changed kit the native side lets go", { dirty: true, replacementNeedsConfirmation: false }, false],
    ["a clean kit the native side holds", { replacementNeedsConfirmation: true }, true],
  ])("%s: confirm %s", (_name, patch, confirm) =>
    expect(replacementNeedsConfirmation(state(patch as Partial<EditorState>))).toBe(confirm),
  );

  const idlePage = {
    panelOpen: false,
    aboutOpen: false,
    samplesShown: false,
    kitMenuOpen: false,
    pendingReplacement: false,
    tourRunning: false,
  };
  it.each([
    ["nothing open", {}, {}, true],
    ["a panel", { panelOpen: true }, {}, false],
    ["the samples view", { samplesShown: true }, {}, false],
    ["the kit menu", { kitMenuOpen: true }, {}, false],
    ["a pending replacement", { pendingReplacement: true }, {}, false],
    ["a busy instrument", {}, { busy: true }, false],
    ["a resumable generation", {}, { canResume: true }, false],
    ["an open draft", {}, { draft }, false],
  ])("the tour may start by itself with %s: %s", (_name, page, patch, idle) =>
    expect(instrumentIdle(state(patch as Partial<EditorState>), { ...idlePage, ...page })).toBe(idle),
  );
});

describe("tour steps", () => {
  it.each([
    [0, "settingsOpened", 1],
    [2, "settingsOpened", 2],
    [2, "padEditorOpened", 3],
    [0, "padEditorOpened", 0],
    [3, "padSaved", 4],
    [1, "padSaved", 1],
    [4, "savePanelOpened", "completed"],
    [2, "savePanelOpened", 2],
    [1, "panelClosed", 2],
    [3, "panelClosed", 4],
    [4, "panelClosed", 4],
  ] as [number, TourAction, number | "completed"][])("step %i after %s: %s", (step, action, next) =>
    expect(stepAfterAction(step, action)).toBe(next),
  );

  it.each([
    [0, 1, 0],
    [3, 4, 2],
    [4, "completed", 3],
  ])("from step %i Next goes to %s and Back to %i", (step, next, back) => {
    expect(stepAfterNext(step)).toBe(next);
    expect(stepAfterBack(step)).toBe(back);
  });

  it.each([
    ["done", "completed"],
    ["skip", "dismissed"],
    ["escape", "dismissed"],
    ["missingTarget", "abandoned"],
    ["other", "abandoned"],
  ] as const)("ending by %s reports %s", (reason, event) => expect(endEvent(reason)).toBe(event));
});
