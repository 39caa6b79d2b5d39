// Shapes of the objects the native side sends: the state object ("getState" and the "state" event) and the
// meters object (the "meters" event).

export type StatusType = "" | "info" | "loading" | "success" | "warning" | "error";
export type TrackType = "Instrument" | "Music" | "SFX";

export interface UpdatesState {
  enabled: boolean;
  loading: boolean;
  checking: boolean;
  checked: boolean;
  version: string;
  requirements: string;
  error: string;
  settingsError: string;
}

export interface PadState {
  title: string;
  prompt: string;
  trackType: TrackType;
  note: number;
  seconds: number;
  monophonic: boolean;
  gainDb: number;
  pan: number;
  mute: boolean;
  solo: boolean;
  trimStartFrame: number;
  trimEndFrame: number;
  populated: boolean;
  // A finished, unsaved take waits for this pad; the pad's editor adopts it when opened.
  takeWaiting: boolean;
}

export interface DraftState {
  id: string;
  index: number;
  revision: number;
  trackType: TrackType;
  generated: boolean;
  saving: boolean;
  saved: boolean;
  audioReady: boolean;
}

export interface EditorState {
  appVersion: string;
  updates: UpdatesState;
  title: string;
  description: string;
  gainDb: number;
  status: string;
  statusType: StatusType;
  statusId: number;
  presetSaveId: number;
  hasPreset: boolean;
  connected: boolean;
  credits: number | null;
  creditsLoading: boolean;
  creditsError: string;
  keepRejectedGenerations: boolean;
  generationStorageError: string;
  analyticsEnabled: boolean;
  analyticsLoading: boolean;
  analyticsError: string;
  busy: boolean;
  dirty: boolean;
  canResume: boolean;
  learningPad: number;
  generationPad: number;
  draft: DraftState | null;
  pads: PadState[];
}

export interface MetersState {
  peaks: [number, number];
  hits: number[];
  padPeaks: [number, number][];
  preview: PreviewState;
}

export interface PreviewState {
  draftId: string;
  source: string;
  revision: number;
  positionFrame: number;
  playing: boolean;
}

export interface PresetEntry {
  id: string;
  title: string;
  current: boolean;
}
