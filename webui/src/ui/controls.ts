// Drag and key arithmetic of the master knob, the pan dials, the faders and the pad's sound controls.

import { maxAttackMs, maxDecayMs, maxTune, minDecayMs, minTune } from "../bridge/limits";
import { clamp, dbToFader, faderToDb, maxDb, minDb, roundTo } from "./levels";

export type MixControl = "gainDb" | "pan";
// The pad editor's sound controls drawn like the mixer's: tune and decay are host parameters, attack and
// velocity are the pad's own.
export type ShapeControl = "tune" | "decay" | "attackMs" | "velocity";
export type ValueControl = "gain" | MixControl | ShapeControl;

export const ranges: Record<ValueControl, readonly [number, number]> = {
  gain: [minDb, maxDb],
  gainDb: [minDb, maxDb],
  pan: [-1, 1],
  tune: [minTune, maxTune],
  decay: [0, maxDecayMs],
  attackMs: [0, maxAttackMs],
  velocity: [0, 1],
};

// The decay knob's travel: the shortest decay at the bottom, longer ones above it (about 1 s at the middle), and
// off (the whole sample) at the very top, so that every bit of travel changes the sound. The curve is
// logarithmic with an offset, so that even at the bottom a 1/250 of the travel is more than a millisecond. The
// stored value keeps its meaning (0 is off, else 10..30000 ms); only the travel is the knob's own.
const decayOffset = 40;
const decayRatio = (maxDecayMs - minDecayMs + decayOffset) / decayOffset;
export function decayToPosition(ms: number): number {
  if (!(ms >= minDecayMs)) return 1;
  return Math.log((Math.min(ms, maxDecayMs) - minDecayMs + decayOffset) / decayOffset) / Math.log(decayRatio);
}
export function positionToDecay(position: number): number {
  if (!(position < 1)) return 0;
  return minDecayMs - decayOffset + decayOffset * decayRatio ** Math.max(0, position);
}

// A sound control's drag: movement up plus right in pixels (a tenth with Shift); tune 0.1 semitone a pixel,
// attack 2 ms, velocity 0.005, and the decay 1/250 of its travel.
export function shapeDrag(control: ShapeControl, value: number, up: number, right: number, fine: boolean): number {
  const pixels = (up + right) * (fine ? 0.1 : 1);
  const [low, high] = ranges[control];
  switch (control) {
    case "tune":
      return clamp(value + pixels * 0.1, low, high);
    case "attackMs":
      return clamp(value + pixels * 2, low, high);
    case "velocity":
      return clamp(value + pixels * 0.005, low, high);
    case "decay":
      return positionToDecay(decayToPosition(value) + pixels / 250);
  }
}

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

const keySteps: Record<ValueControl, readonly [number, number]> = {
  gain: [1, 0.1],
  gainDb: [1, 0.1],
  pan: [0.05, 0.005],
  tune: [1, 0.01],
  decay: [0.05, 0.005], // of its travel
  attackMs: [10, 1],
  velocity: [0.05, 0.01],
};

// The value a key sets, or null for keys the control ignores.
export function keyValue(control: ValueControl, value: number, key: string, shift: boolean): number | null {
  const [low, high] = ranges[control];
  const [step, fine] = keySteps[control];
  const delta = shift ? fine : step;
  if (control === "decay") {
    const position = decayToPosition(value);
    switch (key) {
      case "ArrowUp":
      case "ArrowRight":
        return positionToDecay(position + delta);
      case "ArrowDown":
      case "ArrowLeft":
        return positionToDecay(position - delta);
      case "Home":
        return low;
      case "End":
        return high;
      default:
        return null;
    }
  }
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

// What is sent: the master gain to 0.1 dB, mixer values to three decimals, tune to the cent, the decay to
// the millisecond (below 10 ms it is off, 0), the attack to 0.1 ms; always inside the range.
export function sentValue(control: ValueControl, value: number): number {
  const [low, high] = ranges[control];
  const inside = clamp(value, low, high);
  switch (control) {
    case "gain":
    case "attackMs":
      return roundTo(inside, 1);
    case "tune":
      return roundTo(inside, 2);
    case "decay":
      return inside < minDecayMs ? 0 : roundTo(inside, 0);
    default:
      return roundTo(inside, 3);
  }
}
