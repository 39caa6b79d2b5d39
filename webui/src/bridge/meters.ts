// The latest "meters" object, kept outside React state: it arrives 30 times a second, and only the components
// that draw levels, hits or preview positions subscribe to it.

import { useRef, useSyncExternalStore } from "react";
import type { MetersState } from "./schema";
import { pageHidden } from "./visibility";

type Listener = () => void;

let latest: MetersState | null = null;
const listeners = new Set<Listener>();

// A hidden page drops them: nothing would be seen, and the next object after it is shown carries the levels.
export function publishMeters(meters: MetersState): void {
  if (pageHidden()) return;
  latest = meters;
  for (const listener of Array.from(listeners)) listener();
}

export function latestMeters(): MetersState | null {
  return latest;
}

export function subscribeMeters(listener: Listener): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

// For tests: forget the last object.
export function resetMeters(): void {
  latest = null;
}

// Re-renders only when the selected value changes: by identity, or by isEqual for a selector that builds a new
// object from every meters object.
export function useMetersSelector<T>(
  select: (meters: MetersState | null) => T,
  isEqual: (a: T, b: T) => boolean = Object.is,
): T {
  const last = useRef<{ value: T } | null>(null);
  const snapshot = () => {
    const next = select(latest);
    if (last.current !== null && isEqual(last.current.value, next)) return last.current.value;
    last.current = { value: next };
    return next;
  };
  return useSyncExternalStore(subscribeMeters, snapshot, snapshot);
}
