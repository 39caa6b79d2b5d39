// Checks of what the native side sends. A state or meters object with a missing or wrong-typed field is refused
// as a whole, so the page keeps the last good one instead of drawing half an object.

import type { DraftState, EditorState, MetersState, PadState, PresetEntry, UpdatesState } from "./types";

type Check = (value: unknown) => boolean;

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);
const str: Check = (value) => typeof value === "string";
const bool: Check = (value) => typeof value === "boolean";
const num: Check = (value) => typeof value === "number" && Number.isFinite(value);
const int: Check = (value) => num(value) && Number.isInteger(value);
const trackType: Check = (value) => value === "Instrument" || value === "Music" || value === "SFX";
const statusType: Check = (value) =>
  typeof value === "string" && ["", "info", "loading", "success", "warning", "error"].includes(value);

function shape(fields: Record<string, Check>): Check {
  const entries = Object.entries(fields);
  return (value) => isRecord(value) && entries.every(([key, check]) => check(value[key]));
}

const updates = shape({
  enabled: bool,
  loading: bool,
  checking: bool,
  checked: bool,
  version: str,
  requirements: str,
  error: str,
  settingsError: str,
} satisfies Record<keyof UpdatesState, Check>);

const pad = shape({
  title: str,
  prompt: str,
  trackType,
  note: (value) => int(value) && (value as number) >= 0 && (value as number) <= 127,
  seconds: num,
  monophonic: bool,
  gainDb: num,
  pan: num,
  mute: bool,
  solo: bool,
  trimStartFrame: int,
  trimEndFrame: int,
  populated: bool,
  takeWaiting: bool,
} satisfies Record<keyof PadState, Check>);

const draft = shape({
  id: str,
  index: int,
  revision: int,
  trackType,
  generated: bool,
  saving: bool,
  saved: bool,
  audioReady: bool,
} satisfies Record<keyof DraftState, Check>);

const state = shape({
  appVersion: str,
  updates,
  title: str,
  description: str,
  gainDb: num,
  status: str,
  statusType,
  statusId: int,
  presetSaveId: int,
  hasPreset: bool,
  connected: bool,
  credits: (value) => value === null || num(value),
  creditsLoading: bool,
  creditsError: str,
  keepRejectedGenerations: bool,
  generationStorageError: str,
  analyticsEnabled: bool,
  analyticsLoading: bool,
  analyticsError: str,
  busy: bool,
  dirty: bool,
  canResume: bool,
  learningPad: int,
  generationPad: int,
  draft: (value) => value === null || draft(value),
  pads: (value) => Array.isArray(value) && value.length === 8 && value.every(pad),
} satisfies Record<keyof EditorState, Check>);

const pair: Check = (value) => Array.isArray(value) && value.length === 2 && value.every(num);

const meters = shape({
  peaks: pair,
  hits: (value) => Array.isArray(value) && value.length === 8 && value.every(num),
  padPeaks: (value) => Array.isArray(value) && value.length === 8 && value.every(pair),
  preview: shape({ draftId: str, source: str, revision: num, positionFrame: num, playing: bool }),
} satisfies Record<keyof MetersState, Check>);

const preset = shape({ id: str, title: str, current: bool } satisfies Record<keyof PresetEntry, Check>);

export function parseState(value: unknown): EditorState | null {
  return state(value) ? (value as EditorState) : null;
}

export function parseMeters(value: unknown): MetersState | null {
  return meters(value) ? (value as MetersState) : null;
}

export function parsePresets(value: unknown): PresetEntry[] | null {
  return Array.isArray(value) && value.every(preset) ? (value as PresetEntry[]) : null;
}
