// The panel's editable copy of a pad's settings, made from the pad when the panel opens.

import { maxSeconds, minSeconds } from "../bridge/limits";
import type { PadState, TrackType } from "../bridge/schema";
import { trackTypes as allTrackTypes } from "../bridge/schema";

export interface Editable {
  title: string;
  note: number;
  monophonic: boolean;
  prompt: string;
  trackType: TrackType;
  seconds: number;
}

export const trackTypes: readonly TrackType[] = allTrackTypes;
export const durations = Array.from({ length: maxSeconds - minSeconds + 1 }, (_, index) => index + minSeconds);

export function editableCopy(pad: PadState | undefined): Editable {
  return {
    title: pad?.title ?? "",
    note: pad?.note ?? 36,
    monophonic: pad?.monophonic ?? false,
    prompt: pad?.prompt ?? "",
    trackType: pad?.trackType ?? "Instrument",
    seconds: Math.min(maxSeconds, Math.max(minSeconds, Math.round(pad?.seconds ?? 2))),
  };
}
