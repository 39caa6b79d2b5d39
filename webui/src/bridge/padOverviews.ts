// The pads' small waveforms as the native side last sent them. They arrive only when a pad's sample or trim
// changes, so each is kept here until the next one for the same pad.

import { useSyncExternalStore } from "react";
import type { PadOverviews } from "./schema";

type Listener = () => void;

const none: readonly number[] = [];
let overviews: readonly (readonly number[])[] = [];
const listeners = new Set<Listener>();

export function publishPadOverviews(update: PadOverviews): void {
  const next = overviews.slice();
  for (const pad of update.pads) next[pad.index] = pad.peaks;
  overviews = next;
  for (const listener of Array.from(listeners)) listener();
}

function subscribe(listener: Listener): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

// A pad's slices, 0 to 1000 each; empty until its overview has arrived, and for an empty pad.
export function usePadOverview(index: number): readonly number[] {
  const read = () => overviews[index] ?? none;
  return useSyncExternalStore(subscribe, read, read);
}

// For tests: forget every overview.
export function resetPadOverviews(): void {
  overviews = [];
}
