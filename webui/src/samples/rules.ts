// The sample browser's rules: which preset is selected, checks of the native answers and the texts built from
// them.

import { noteName } from "../notes";
import type { PresetEntry } from "../types";

export interface PresetSample {
  index: number;
  title: string;
  note: number;
  channels: number;
  prompt: string;
  duration: number;
  // Empty when the sample cannot be exported: it is listed, but not draggable.
  exportId: string;
}

export interface PresetDetails {
  presetId: string;
  title: string;
  description: string;
  samples: PresetSample[];
}

export interface ExportStorage {
  files: number;
  bytes: number;
}

export const texts = {
  loadingPresets: "Loading presets...",
  loadingSamples: "Loading samples...",
  noSamples: "No samples are stored in this preset.",
  noPresets: "No saved presets. Save a kit preset to browse its samples here.",
  listFailed: "Could not list saved presets. Refresh to try again.",
  detailsDefault: "Could not read this preset.",
  dragDefault: "Could not export this sample. Try dragging again.",
  storageUnknown: "Export storage",
  storageFailed: "Could not read export storage. Refresh to try again.",
  outtakesDefault: "Could not open the outtakes folder.",
  exportsDefault: "Could not open exports.",
  clearDefault: "Could not clear exports.",
} as const;

// The previous selection while it is listed, else the current kit's preset, else the first.
export function selectPreset(list: readonly PresetEntry[], previous: string | null): string | null {
  if (previous !== null && list.some((entry) => entry.id === previous)) return previous;
  return (list.find((entry) => entry.current) ?? list[0])?.id ?? null;
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);
const isInteger = (value: unknown, low: number, high: number): value is number =>
  typeof value === "number" && Number.isInteger(value) && value >= low && value <= high;

function parseSample(value: unknown): PresetSample | null {
  if (!isRecord(value)) return null;
  const { index, title, note, channels, prompt, duration } = value;
  // A sample the native side offers no export for still belongs in the list.
  const exportId = value.exportId ?? "";
  if (!isInteger(index, 0, 7) || !isInteger(note, 0, 127) || !isInteger(channels, 1, 2)) return null;
  if (typeof title !== "string" || typeof prompt !== "string" || typeof exportId !== "string") return null;
  if (typeof duration !== "number" || !Number.isFinite(duration) || duration < 0) return null;
  return { index, title, note, channels, prompt, duration, exportId };
}

// Details with a missing or wrong-typed field are refused as a whole; only a sample's export id may be missing
// (or null), which lists that sample without its drag.
export function parseDetails(value: unknown): PresetDetails | null {
  if (!isRecord(value)) return null;
  const { presetId, title, description, samples } = value;
  if (typeof presetId !== "string" || typeof title !== "string" || typeof description !== "string") return null;
  if (!Array.isArray(samples)) return null;
  const parsed = samples.map(parseSample);
  if (parsed.some((sample) => sample === null)) return null;
  return { presetId, title, description, samples: parsed as PresetSample[] };
}

export function parseStorage(value: unknown): ExportStorage | null {
  if (!isRecord(value)) return null;
  const { files, bytes } = value;
  if (!isInteger(files, 0, Number.MAX_SAFE_INTEGER) || !isInteger(bytes, 0, Number.MAX_SAFE_INTEGER)) return null;
  return { files, bytes };
}

export function sampleLine(sample: PresetSample): string {
  return `Pad ${sample.index + 1} · ${noteName(sample.note)} · ${sample.channels === 1 ? "Mono" : "Stereo"}`;
}

export const durationText = (seconds: number) => `${seconds.toFixed(2)} s`;

export const dragLabel = (title: string) => `Drag ${title} to your DAW`;

export function detailsError(presetTitle: string, message: string): string {
  return `${presetTitle}: ${message === "" ? texts.detailsDefault : message} Refresh to try again.`;
}

export function storageText(storage: ExportStorage | null): string {
  if (storage === null) return texts.storageUnknown;
  const files = `${storage.files} ${storage.files === 1 ? "file" : "files"}`;
  return `Exports: ${files} · ${(storage.bytes / 1_048_576).toFixed(1)} MB`;
}

export const errorText = (error: unknown, fallback: string) =>
  error instanceof Error && error.message !== "" ? error.message : fallback;
