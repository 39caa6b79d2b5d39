// Every command the page sends through the "command" function, one member per entry of the native command
// table, with the fields that entry reads. A misspelt type or field does not compile.

import type { TrackType } from "./schema";

export type WaveformSource = "saved" | "generated";
export type PreviewAction = "play" | "pause" | "stop" | "seek";
export type PadControl = "gainDb" | "pan" | "mute" | "solo" | "tune" | "decay";
export type TourEventName = "started" | "completed" | "dismissed" | "abandoned";

// Commands without fields.
type Bare =
  | "editorReady"
  | "checkForUpdates"
  | "openUpdateDownload"
  | "openUpdateNotes"
  | "disconnect"
  | "refreshCredits"
  | "openStabilityPlatform"
  | "openDocumentation"
  | "openThirdPartyLicenses"
  | "refreshGenerationSettings"
  | "openRejectedGenerationsFolder"
  | "openExportsFolder"
  | "cancel"
  | "resume"
  | "gainStart"
  | "gainEnd";

// The sections of a pad draft a save writes, and the fields each carries.
export type PadDraftSave =
  | { section: "configure"; title: string; note: number; monophonic: boolean }
  | { section: "trim"; trimStartFrame: number; trimEndFrame: number }
  | {
      section: "new";
      title: string;
      note: number;
      monophonic: boolean;
      trimStartFrame: number;
      trimEndFrame: number;
    }
  | { section: "generate" }
  | { section: "clear" };

// A pad's host parameter; a value only in the middle of a gesture (dB, -1..1 pan, on/off, semitones -24..24,
// or a decay of 0..30000 ms where below 10 is off).
type PadMix =
  | { control: "gainDb" | "pan" | "tune" | "decay"; value: number }
  | { control: "mute" | "solo"; value: boolean };

// The pad's sound settings that are no host parameters, all sent together.
export interface PadShape {
  attackMs: number;
  reverse: boolean;
  chokeGroup: number;
  velocity: number;
  output: number;
}

// The range of a saved or generated sample that a preview or an export plays.
export interface SampleRange {
  draftId: string;
  source: WaveformSource;
  revision: number;
  startFrame: number;
  endFrame: number;
}

export type Command =
  | { type: Bare }
  | { type: "setAutomaticUpdateChecks" | "setAnalyticsEnabled"; enabled: boolean }
  | { type: "tourAnalytics"; event: TourEventName; replay: boolean }
  | { type: "beginPadEdit"; draftId: string; index: number }
  | { type: "discardPadEdit"; draftId: string }
  // Lets the open draft's unsaved take go (closing the panel keeps it waiting for its pad).
  | { type: "discardTake"; draftId: string }
  // Opens the native file dialog; the chosen file (never its path) becomes the draft's candidate.
  | { type: "loadAudioFile"; draftId: string; index: number }
  // Where dropped files landed: the open pad editor (draftId and its pad), one pad, or the pads view.
  | { type: "placeDrop"; dropId: number; index?: number; draftId?: string }
  // The sample browser: a saved kit's sample auditioned in the preview player, or loaded onto a pad's draft.
  | { type: "previewPresetSample"; preset: string; index: number; action: "play" | "stop" }
  | { type: "loadPresetSample"; preset: string; index: number; pad: number }
  | { type: "generatePreview"; draftId: string; trackType: TrackType; prompt: string; seconds: number }
  | ({ type: "savePadDraft"; draftId: string } & PadDraftSave)
  | ({ type: "preview"; action: PreviewAction; positionFrame?: number } & SampleRange)
  | { type: "trigger"; index: number }
  | { type: "mapNote"; index: number; note: number }
  | { type: "connect"; key: string; remember: boolean }
  | { type: "setKeepRejectedGenerations"; keep: boolean }
  | { type: "learn"; index: number }
  | { type: "noteOn" | "noteOff"; note: number }
  | { type: "mixStart" | "mixEnd"; index: number; control: PadControl }
  | ({ type: "mix"; index: number } & PadMix)
  | ({ type: "padShape"; index: number } & PadShape)
  | { type: "gain"; value: number }
  | { type: "newKit"; confirmed?: boolean }
  | { type: "openPreset"; preset?: string; confirmed?: boolean }
  | { type: "savePreset"; title: string; description: string; saveAs: boolean }
  // Generations as jobs: variations 1, 2, 4 or 8 with seeds consecutive from `seed` (none: each drawn).
  | {
      type: "generate";
      index: number;
      trackType: TrackType;
      prompt: string;
      seconds: number;
      seed?: number;
      variations?: 1 | 2 | 4 | 8;
      destination?: "take" | "layer" | "fill";
    }
  | { type: "cancelJob"; job: number }
  | { type: "cancelAll" }
  // A pad's listed takes.
  | { type: "useTake" | "addTakeAsLayer" | "discardListedTake"; index: number; take: number }
  | { type: "addAllTakesAsRoundRobin"; index: number }
  | {
      type: "newKitFromDescription";
      style: string;
      description?: string;
      rows: { role: string; prompt: string; trackType: TrackType; seconds: number; checked: boolean }[];
      confirmed?: boolean;
    };

export type CommandType = Command["type"];

// The commands that replace the kit, asked for again with confirmed set once the producer agreed.
export type KitReplacement = Extract<Command, { type: "newKit" | "openPreset" }>;
