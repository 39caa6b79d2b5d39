// The sample browser's rules: which preset is selected and the texts built from the native answers.

import { noteName } from "../ui/notes";
import type { ExportStorage, PresetEntry, PresetSample } from "../bridge/schema";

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
