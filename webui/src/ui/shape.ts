// The texts of a pad's sound settings, as the host shows the same values.

import { minDecayMs } from "../bridge/limits";

// "+7 st", "-0.35 st", "+3 st 25 ct": whole semitones alone, less than one as a fraction, otherwise semitones
// and cents.
export function tuneText(semitones: number): string {
  const cents = Math.round(semitones * 100);
  if (cents === 0) return "0 st";
  const sign = cents < 0 ? "-" : "+";
  const magnitude = Math.abs(cents);
  if (magnitude % 100 === 0) return `${sign}${magnitude / 100} st`;
  if (magnitude < 100) return `${sign}${(magnitude / 100).toFixed(2)} st`;
  return `${sign}${Math.floor(magnitude / 100)} st ${magnitude % 100} ct`;
}

export function decayText(ms: number): string {
  if (!(ms >= minDecayMs)) return "Off";
  return ms >= 1000 ? `${(ms / 1000).toFixed(2)} s` : `${Math.round(ms)} ms`;
}

export function attackText(ms: number): string {
  return ms === 0 ? "Off" : `${Number.isInteger(ms) ? ms : ms.toFixed(1)} ms`;
}

export function velocityText(amount: number): string {
  return `${Math.round(amount * 100)}%`;
}

export function chokeText(group: number): string {
  return group === 0 ? "None" : String(group);
}

export function outputText(output: number): string {
  return output === 0 ? "Main" : `Pad ${output}`;
}
