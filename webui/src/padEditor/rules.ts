// What the pad editor shows and allows, derived from the state object, the panel's own state and the loaded
// waveforms. Pure, so that every rule can be checked over a table of states.

import type { WaveformSource } from "../bridge/commands";
import type { Waveform } from "../bridge/schema";
import type { DraftState, EditorState, PadState, StatusType } from "../bridge/schema";
import { resolveRange } from "./waveform";
import type { Range } from "./waveform";

export type PadEditorView = "configure" | "edit" | "generate";

// A range the user set on a generated take, valid only for the take of that revision.
export interface TakeRange extends Range {
  revision: number;
}

export interface PanelInputs {
  state: EditorState;
  pad: number;
  draftId: string;
  view: PadEditorView;
  // One of the panel's commands is running.
  running: boolean;
  savedWaveform: Waveform | null;
  generatedWaveform: Waveform | null;
  editRange: Range;
  takeRange: TakeRange | null;
  prompt: string;
}

export type GenerateAction = "cancel" | "resume" | "generate";

export interface Derived {
  draft: DraftState | null;
  populated: boolean;
  ready: boolean;
  revision: number;
  taken: boolean;
  saving: boolean;
  generatingHere: boolean;
  resumableHere: boolean;
  source: WaveformSource;
  shownWaveform: Waveform | null;
  currentTake: boolean;
  newSampleRange: Range;
  playRange: Range;
  settingsLocked: boolean;
  savingBlocked: boolean;
  clearingBlocked: boolean;
  generateLabel: "Cancel" | "Resume" | "Regenerate" | "Generate";
  generateAction: GenerateAction;
  generateDisabled: boolean;
  // Loading a file waits for no account, only for an open draft that is not saving.
  loadFileDisabled: boolean;
  // "Save Generation" and "Accept & Continue".
  acceptBlocked: boolean;
  // "Save Configuration" or, for an empty pad, "Save".
  saveConfigurationBlocked: boolean;
  saveEditBlocked: boolean;
  trimmingHelp: boolean;
}

export function derive(inputs: PanelInputs): Derived {
  const { state, pad, view, running } = inputs;
  const draft = state.draft !== null && state.draft.id === inputs.draftId ? state.draft : null;
  const populated = state.pads[pad]?.populated ?? false;
  const ready = draft?.audioReady ?? false;
  const revision = draft?.revision ?? 0;
  const taken = draft?.hasCandidate ?? false;
  const saving = draft?.saving ?? false;
  const generatingHere = state.busy && state.generationPad === pad;
  const resumableHere = state.canResume && state.generationPad === pad;
  const otherPadGeneration = (state.busy || state.canResume) && state.generationPad !== pad;

  const source: WaveformSource = view === "generate" && taken ? "generated" : "saved";
  const generated = inputs.generatedWaveform;
  const currentTake = taken && generated !== null && generated.revision === revision;
  const shownWaveform = source === "generated" ? (currentTake ? generated : null) : inputs.savedWaveform;

  const takeRange = inputs.takeRange;
  const newSampleRange: Range =
    currentTake && takeRange !== null && takeRange.revision === revision
      ? { start: takeRange.start, end: takeRange.end }
      : { start: 0, end: currentTake && generated !== null ? generated.totalFrames : 0 };

  let playRange: Range;
  if (source === "generated") {
    playRange = populated ? { start: 0, end: shownWaveform?.totalFrames ?? 0 } : newSampleRange;
  } else if (view === "edit") {
    playRange = inputs.editRange;
  } else {
    const padState = state.pads[pad];
    const start = padState?.trimStartFrame ?? 0;
    const end = padState?.trimEndFrame ?? 0;
    playRange = { start, end: end === 0 ? (shownWaveform?.totalFrames ?? 0) : end };
  }

  const settingsLocked = !ready || running || saving || generatingHere || resumableHere;
  const savingBlocked = !ready || running || saving || state.busy || state.canResume;
  const clearingBlocked = draft === null || running || saving || state.busy || state.canResume;

  const generateAction: GenerateAction = generatingHere ? "cancel" : resumableHere ? "resume" : "generate";
  // A file candidate was never generated, so the prompt generates, not regenerates.
  const fromFile = (draft?.sourceFile ?? "") !== "";
  const generateLabel = generatingHere
    ? "Cancel"
    : resumableHere
      ? "Resume"
      : taken && !fromFile
        ? "Regenerate"
        : "Generate";
  const generateDisabled =
    (!ready && !generatingHere && !resumableHere) ||
    running ||
    saving ||
    otherPadGeneration ||
    (!generatingHere && !resumableHere && inputs.prompt.trim() === "");

  return {
    draft,
    populated,
    ready,
    revision,
    taken,
    saving,
    generatingHere,
    resumableHere,
    source,
    shownWaveform,
    currentTake,
    newSampleRange,
    playRange,
    settingsLocked,
    savingBlocked,
    clearingBlocked,
    generateLabel,
    generateAction,
    generateDisabled,
    loadFileDisabled: draft === null || saving || running || generatingHere,
    acceptBlocked: savingBlocked || !currentTake || resumableHere,
    saveConfigurationBlocked: savingBlocked || (!populated && !currentTake),
    saveEditBlocked: savingBlocked || inputs.savedWaveform === null,
    trimmingHelp: view === "edit" || (view === "generate" && !populated && currentTake),
  };
}

// The trim a new sample is saved with. A range that keeps the whole take is sent as 0..0, the state's "untrimmed",
// so that only a range that cuts the take (a later start or an earlier end) counts as a trim.
export function newSampleTrim(range: Range, totalFrames: number): { trimStartFrame: number; trimEndFrame: number } {
  const whole = range.start <= 0 && (range.end === 0 || range.end >= totalFrames);
  return whole ? { trimStartFrame: 0, trimEndFrame: 0 } : { trimStartFrame: range.start, trimEndFrame: range.end };
}

// The alert line: the command error, else the shown source's waveform error, else the newest status when it is
// an error or warning that arrived after the panel opened.
export function alertLine(
  commandError: string,
  waveformError: string,
  status: { text: string; type: StatusType; id: number },
  statusIdAtOpen: number,
): string {
  if (commandError !== "") return commandError;
  if (waveformError !== "") return waveformError;
  if (status.id !== statusIdAtOpen && (status.type === "error" || status.type === "warning")) return status.text;
  return "";
}

export const waveformErrors = {
  saved: {
    missing: "The sample preview is unavailable.",
    failed: "Could not load the sample preview. Retry loading the preview.",
  },
  generated: {
    missing: "The generated preview is unavailable.",
    failed: "Could not load the generated preview. Retry loading the preview.",
  },
} as const;

// Fields of "preview" commands and preview drags: the shown waveform's revision and the play range with its end
// resolved (0 = the whole sample).
export function previewTarget(derived: Derived): {
  source: WaveformSource;
  revision: number;
  startFrame: number;
  endFrame: number;
} {
  const shown = derived.shownWaveform;
  return {
    source: derived.source,
    revision: shown?.revision ?? (derived.source === "generated" ? derived.revision : 0),
    startFrame: derived.playRange.start,
    endFrame: derived.playRange.end === 0 ? (shown?.totalFrames ?? 0) : derived.playRange.end,
  };
}

// What the panel holds that no save has kept, and so what closing it would lose.
export interface Unsaved {
  // A take or a file candidate the draft holds, not saved to the pad.
  take: "none" | "generated" | "file";
  // The title, MIDI note or voice mode differ from the pad's.
  settings: boolean;
  // The Edit view's range differs from the pad's trim.
  trim: boolean;
}

export function unsavedEdits(
  derived: Derived,
  pad: PadState | undefined,
  copy: { title: string; note: number; monophonic: boolean },
  editRange: Range,
  savedTotalFrames: number,
): Unsaved {
  const draft = derived.draft;
  const holdsTake = draft !== null && draft.hasCandidate && !draft.saved;
  const take = !holdsTake ? "none" : draft.sourceFile !== "" ? "file" : "generated";
  const settings =
    pad !== undefined &&
    draft?.saved !== true &&
    (copy.title !== pad.title || copy.note !== pad.note || copy.monophonic !== pad.monophonic);
  const padTrim = resolveRange({ start: pad?.trimStartFrame ?? 0, end: pad?.trimEndFrame ?? 0 }, savedTotalFrames);
  const edited = resolveRange(editRange, savedTotalFrames);
  const trim =
    derived.populated &&
    draft?.saved !== true &&
    savedTotalFrames > 0 &&
    (edited.start !== padTrim.start || edited.end !== padTrim.end);
  return { take, settings, trim };
}

export const anythingUnsaved = (unsaved: Unsaved) => unsaved.take !== "none" || unsaved.settings || unsaved.trim;
