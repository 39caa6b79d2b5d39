// Drag and key arithmetic of the master knob, the pan dials and the faders.

import { clamp, dbToFader, faderToDb, maxDb, minDb, roundTo } from "./levels";

export type MixControl = "gainDb" | "pan";

export const ranges: Record<"gain" | MixControl, readonly [number, number]> = {
  gain: [minDb, maxDb],
  gainDb: [minDb, maxDb],
  pan: [-1, 1],
};

// Master knob: upward plus rightward movement in pixels, 0.2 dB a pixel (0.02 with Shift).
export function knobDrag(value: number, up: number, right: number, fine: boolean): number {
  return clamp(value + (up + right) * (fine ? 0.02 : 0.2), minDb, maxDb);
}

// Pan dial: 0.01 a pixel (0.001 with Shift).
export function panDrag(value: number, up: number, right: number, fine: boolean): number {
  return clamp(value + (up + right) * (fine ? 0.001 : 0.01), -1, 1);
}

// Fader: the taper position moves by the upward movement over the fader's height (a tenth with Shift).
export function faderDrag(db: number, up: number, height: number, fine: boolean): number {
  if (!(height > 0)) return db;
  const position = clamp(dbToFader(db) + (up / height) * (fine ? 0.1 : 1), 0, 1);
  return clamp(faderToDb(position), minDb, maxDb);
}

const keySteps: Record<"gain" | MixControl, readonly [number, number]> = {
  gain: [1, 0.1],
  gainDb: [1, 0.1],
  pan: [0.05, 0.005],
};

// The value a key sets, or null for keys the control ignores.
export function keyValue(control: "gain" | MixControl, value: number, key: string, shift: boolean): number | null {
  const [low, high] = ranges[control];
  const [step, fine] = keySteps[control];
  const delta = shift ? fine : step;
  switch (key) {
    case "ArrowUp":
    case "ArrowRight":
      return clamp(value + delta, low, high);
    case "ArrowDown":
    case "ArrowLeft":
      return clamp(value - delta, low, high);
    case "Home":
      return low;
    case "End":
      return high;
    default:
      return null;
  }
}

// What is sent: the master gain to 0.1 dB, mixer values to three decimals, always inside the range.
export function sentValue(control: "gain" | MixControl, value: number): number {
  const [low, high] = ranges[control];
  return roundTo(clamp(value, low, high), control === "gain" ? 1 : 3);
}
