// State objects and waveforms for the page's tests.

import type { Waveform } from "../bridge/schema";
import type { DraftState, EditorState, PadState } from "../bridge/schema";

export function makePad(overrides: Partial<PadState> = {}): PadState {
  return {
    title: "",
    prompt: "",
    trackType: "Instrument",
    note: 36,
    seconds: 2,
    monophonic: false,
    gainDb: 0,
    pan: 0,
    mute: false,
    solo: false,
    trimStartFrame: 0,
    trimEndFrame: 0,
    tune: 0,
    attackMs: 0,
    decayMs: 0,
    reverse: false,
    chokeGroup: 0,
    velocity: 1,
    output: 0,
    populated: false,
    takeWaiting: false,
    sourceFile: "",
    ...overrides,
  };
}

export function makeDraft(overrides: Partial<DraftState> = {}): DraftState {
  return {
    id: "d",
    index: 0,
    revision: 0,
    trackType: "Instrument",
    hasCandidate: false,
    saving: false,
    saved: false,
    audioReady: true,
    sourceFile: "",
    candidateTitle: "",
    ...overrides,
  };
}

export function makeState(overrides: Partial<EditorState> = {}): EditorState {
  return {
    appVersion: "1.2.0",
    updates: {
      enabled: true,
      loading: false,
      checking: false,
      checked: false,
      version: "",
      requirements: "",
      error: "",
      settingsError: "",
    },
    title: "Kit",
    description: "",
    gainDb: 0,
    status: "",
    statusType: "info",
    statusId: 1,
    presetSaveId: 0,
    hasPreset: false,
    connected: true,
    credits: 10,
    creditsLoading: false,
    creditsError: "",
    keyringUnavailable: "",
    keepRejectedGenerations: false,
    generationStorageError: "",
    analyticsEnabled: true,
    analyticsLoading: false,
    analyticsError: "",
    busy: false,
    dirty: false,
    canResume: false,
    replacementNeedsConfirmation: false,
    learningPad: -1,
    generationPad: -1,
    jobs: [],
    takes: [],
    draft: null,
    pads: Array.from({ length: 8 }, (_, index) => makePad({ note: 36 + index })),
    ...overrides,
  };
}

export function makeWaveform(overrides: Partial<Waveform> = {}): Waveform {
  return {
    revision: 0,
    sampleRate: 48000,
    totalFrames: 96000,
    peaks: [[-16384, 16384, -8192, 8192]],
    ...overrides,
  };
}
