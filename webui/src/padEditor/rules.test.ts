import { describe, expect, it } from "vitest";
import type { Waveform } from "../bridge/schema";
import type { DraftState, EditorState } from "../bridge/schema";
import { alertLine, derive, previewTarget } from "./rules";
import type { PadEditorView, PanelInputs, TakeRange } from "./rules";
import { makeDraft, makePad, makeState, makeWaveform } from "../test/fixtures";

const populatedPads = (
  trim: { trimStartFrame: number; trimEndFrame: number } = { trimStartFrame: 0, trimEndFrame: 0 },
) => Array.from({ length: 8 }, (_, index) => makePad({ note: 36 + index, populated: index === 0, ...trim }));

function inputs(
  over: {
    state?: Partial<EditorState>;
    draft?: Partial<DraftState> | null;
    view?: PadEditorView;
    running?: boolean;
    saved?: Waveform | null;
    generated?: Waveform | null;
    takeRange?: TakeRange | null;
    prompt?: string;
    populated?: boolean;
    pad?: number;
  } = {},
): PanelInputs {
  const draft = over.draft === null ? null : makeDraft(over.draft ?? {});
  return {
    state: makeState({
      draft,
      ...(over.populated === false ? {} : { pads: populatedPads({ trimStartFrame: 100, trimEndFrame: 0 }) }),
      ...over.state,
    }),
    pad: over.pad ?? 0,
    draftId: "d",
    view: over.view ?? "generate",
    running: over.running ?? false,
    savedWaveform: over.saved === undefined ? makeWaveform() : over.saved,
    generatedWaveform: over.generated ?? null,
    editRange: { start: 10, end: 0 },
    takeRange: over.takeRange ?? null,
    prompt: over.prompt ?? "a kick",
  };
}

describe("locks and blocks over states", () => {
  // settings locked, saving blocked, clearing blocked
  const cases: [string, Parameters<typeof inputs>[0], [boolean, boolean, boolean]][] = [
    ["idle and ready", {}, [false, false, false]],
    ["no draft", { draft: null }, [true, true, true]],
    ["another opening's draft", { state: { draft: makeDraft({ id: "other" }) } }, [true, true, true]],
    ["audio not ready", { draft: { audioReady: false } }, [true, true, false]],
    ["a panel command runs", { running: true }, [true, true, true]],
    ["the draft saves", { draft: { saving: true } }, [true, true, true]],
    ["generating here", { state: { busy: true, generationPad: 0 } }, [true, true, true]],
    ["resumable here", { state: { canResume: true, generationPad: 0 } }, [true, true, true]],
    ["generating on pad 2", { state: { busy: true, generationPad: 1 } }, [false, true, true]],
    ["resumable on pad 2", { state: { canResume: true, generationPad: 1 } }, [false, true, true]],
  ];
  it.each(cases)("%s", (_name, over, [settings, saving, clearing]) => {
    const d = derive(inputs(over));
    expect([d.settingsLocked, d.savingBlocked, d.clearingBlocked]).toEqual([settings, saving, clearing]);
  });
});

describe("generate button faces", () => {
  const cases: [string, Parameters<typeof inputs>[0], string, boolean][] = [
    ["ready with a prompt", {}, "Generate", false],
    ["blank prompt", { prompt: "  \n " }, "Generate", true],
    ["holding a take", { draft: { hasCandidate: true, revision: 1 } }, "Regenerate", false],
    // A file is no take to generate again: the prompt makes a first one in its place.
    ["holding a file", { draft: { hasCandidate: true, revision: 1, sourceFile: "kick.wav" } }, "Generate", false],
    ["generating here", { state: { busy: true, generationPad: 0 } }, "Cancel", false],
    [
      "generating here, not ready, blank prompt",
      { state: { busy: true, generationPad: 0 }, draft: { audioReady: false }, prompt: "" },
      "Cancel",
      false,
    ],
    ["resumable here", { state: { canResume: true, generationPad: 0 } }, "Resume", false],
    ["resumable here without a draft", { state: { canResume: true, generationPad: 0 }, draft: null }, "Resume", false],
    ["generation running for another pad", { state: { busy: true, generationPad: 1 } }, "Generate", true],
    ["generation resumable for another pad", { state: { canResume: true, generationPad: 4 } }, "Generate", true],
    ["not ready", { draft: { audioReady: false } }, "Generate", true],
    ["a command runs", { running: true, state: { busy: true, generationPad: 0 } }, "Cancel", true],
    ["the draft saves", { draft: { saving: true } }, "Generate", true],
  ];
  it.each(cases)("%s", (_name, over, label, disabled) => {
    const d = derive(inputs(over));
    expect([d.generateLabel, d.generateDisabled]).toEqual([label, disabled]);
  });

  it("pad 2 generating: pad 2's editor cancels, pad 5's cannot generate", () => {
    const state = { busy: true, generationPad: 1 };
    expect(derive(inputs({ pad: 1, state })).generateAction).toBe("cancel");
    expect(derive(inputs({ pad: 4, state })).generateDisabled).toBe(true);
  });
});

describe("source, shown waveform and current take", () => {
  const take = (revision: number) => makeWaveform({ revision, totalFrames: 48000 });
  const cases: [string, Parameters<typeof inputs>[0], string, number | null, boolean][] = [
    [
      "configure view shows the saved sample",
      { view: "configure", draft: { hasCandidate: true, revision: 2 }, generated: take(2) },
      "saved",
      0,
      true,
    ],
    ["generate view without a take", {}, "saved", 0, false],
    [
      "generate view with the current take",
      { draft: { hasCandidate: true, revision: 2 }, generated: take(2) },
      "generated",
      2,
      true,
    ],
    [
      "an older take after regenerating is not shown",
      { draft: { hasCandidate: true, revision: 3 }, generated: take(2) },
      "generated",
      null,
      false,
    ],
    ["take not loaded yet", { draft: { hasCandidate: true, revision: 1 } }, "generated", null, false],
  ];
  it.each(cases)("%s", (_name, over, source, revision, current) => {
    const d = derive(inputs(over));
    expect(d.source).toBe(source);
    expect(d.shownWaveform?.revision ?? null).toBe(revision);
    expect(d.currentTake).toBe(current);
  });
});

describe("play range per source and view", () => {
  const take = makeWaveform({ revision: 1, totalFrames: 48000 });
  const held = { draft: { hasCandidate: true, revision: 1 }, generated: take };
  const cases: [string, Parameters<typeof inputs>[0], { start: number; end: number }][] = [
    ["populated pad's take: the whole take", held, { start: 0, end: 48000 }],
    ["empty pad's take: the whole take before trimming", { ...held, populated: false }, { start: 0, end: 48000 }],
    [
      "empty pad's take: the range set for this revision",
      { ...held, populated: false, takeRange: { start: 5, end: 900, revision: 1 } },
      { start: 5, end: 900 },
    ],
    [
      "empty pad's take: a range of an older revision is forgotten",
      { ...held, populated: false, takeRange: { start: 5, end: 900, revision: 0 } },
      { start: 0, end: 48000 },
    ],
    ["edit view: the edit range", { view: "edit" }, { start: 10, end: 0 }],
    ["configure view: the pad's trim, end 0 resolved", { view: "configure" }, { start: 100, end: 96000 }],
    ["generate view without a take: the pad's trim", {}, { start: 100, end: 96000 }],
    ["saved waveform missing: end unknown", { view: "configure", saved: null }, { start: 100, end: 0 }],
  ];
  it.each(cases)("%s", (_name, over, range) => {
    expect(derive(inputs(over)).playRange).toEqual(range);
  });

  it("uses the pad's own trim end when set", () => {
    const pads = populatedPads({ trimStartFrame: 20, trimEndFrame: 700 });
    expect(derive(inputs({ view: "configure", state: { pads } })).playRange).toEqual({ start: 20, end: 700 });
  });

  it("sends the shown revision and a resolved end", () => {
    const d = derive(inputs({ view: "edit" }));
    expect(previewTarget(d)).toEqual({ source: "saved", revision: 0, startFrame: 10, endFrame: 96000 });
  });
});

describe("save and accept buttons", () => {
  const take = makeWaveform({ revision: 1 });
  it.each([
    ["populated, ready, no take", {}, false, true, false],
    [
      "populated with the current take",
      { draft: { hasCandidate: true, revision: 1 }, generated: take },
      false,
      false,
      false,
    ],
    ["populated, saved waveform missing", { saved: null }, false, true, true],
    ["empty pad without a take", { populated: false, saved: null }, true, true, true],
    [
      "empty pad with the current take",
      { populated: false, saved: null, draft: { hasCandidate: true, revision: 1 }, generated: take },
      false,
      false,
      true,
    ],
    [
      "current take but resumable here",
      { draft: { hasCandidate: true, revision: 1 }, generated: take, state: { canResume: true, generationPad: 0 } },
      true,
      true,
      true,
    ],
  ] as [string, Parameters<typeof inputs>[0], boolean, boolean, boolean][])(
    "%s",
    (_name, over, configureBlocked, acceptBlocked, editBlocked) => {
      const d = derive(inputs(over));
      expect([d.saveConfigurationBlocked, d.acceptBlocked, d.saveEditBlocked]).toEqual([
        configureBlocked,
        acceptBlocked,
        editBlocked,
      ]);
    },
  );
});

describe("alert line", () => {
  const status = (type: "error" | "warning" | "info" | "success", id: number) => ({ text: "Status text.", type, id });
  it.each([
    ["command error first", "Boom.", "Wave.", status("error", 5), "Boom."],
    ["then the waveform error", "", "Wave.", status("error", 5), "Wave."],
    ["then a new error status", "", "", status("error", 5), "Status text."],
    ["then a new warning status", "", "", status("warning", 5), "Status text."],
    ["an old error status is not shown", "", "", status("error", 1), ""],
    ["a new success status is not shown", "", "", status("success", 5), ""],
  ] as const)("%s", (_name, command, wave, current, expected) => {
    expect(alertLine(command, wave, current, 1)).toBe(expected);
  });
});
