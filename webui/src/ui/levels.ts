// Conversions and texts for levels, credits, pan and the fader taper.

import { maxGainDb, minGainDb } from "../bridge/limits";

export const minDb = minGainDb;
export const maxDb = maxGainDb;

export function clamp(value: number, low: number, high: number): number {
  return Math.min(high, Math.max(low, value));
}

export function roundTo(value: number, decimals: number): number {
  const scale = 10 ** decimals;
  const rounded = Math.round(value * scale) / scale;
  return Object.is(rounded, -0) ? 0 : rounded;
}

// A linear peak as dB for the meters.
export function peakToDb(peak: number): number {
  if (!(peak > 0) || !Number.isFinite(peak)) return minDb;
  return clamp(20 * Math.log10(peak), minDb, maxDb);
}

function oneDecimal(db: number): string {
  return roundTo(db, 1).toFixed(1);
}

export function levelText(db: number): string {
  return db <= minDb ? "−∞ dB" : `${oneDecimal(db)} dB`;
}

export function compactLevelText(db: number): string {
  return db <= minDb ? "−∞" : oneDecimal(db);
}

export function creditText(credits: number | null, locale?: string): string {
  if (credits === null) return "--";
  if (credits > 0 && credits < 0.01) return `<${(0.01).toLocaleString(locale)}`;
  return credits.toLocaleString(locale, { maximumFractionDigits: 2 });
}

export function panText(pan: number): string {
  if (Math.abs(pan) <= 0.0005) return "Center";
  return `${Math.round(Math.abs(pan) * 100)}% ${pan < 0 ? "left" : "right"}`;
}

// The fader's piecewise linear taper between dB and position 0..1.
const taper: readonly (readonly [number, number])[] = [
  [-60, 0],
  [-30, 0.15],
  [-10, 0.5],
  [0, 0.75],
  [6, 1],
];

function interpolate(value: number, from: 0 | 1): number {
  const to = from === 0 ? 1 : 0;
  const first = taper[0]!;
  const last = taper[taper.length - 1]!;
  if (value <= first[from]) return first[to];
  if (value >= last[from]) return last[to];
  for (let i = 1; i < taper.length; ++i) {
    const a = taper[i - 1]!;
    const b = taper[i]!;
    if (value <= b[from]) return a[to] + ((value - a[from]) / (b[from] - a[from])) * (b[to] - a[to]);
  }
  return last[to];
}

export function dbToFader(db: number): number {
  return interpolate(db, 0);
}

export function faderToDb(position: number): number {
  return interpolate(position, 1);
}

// The stereo meter's 40 segments: how many are lit for a level, and the colour of segment 1..40.
export const meterSegmentCount = 40;

export function litSegments(db: number): number {
  return clamp(Math.floor((Math.min(0, db) + 60) / 1.5), 0, meterSegmentCount);
}

export function segmentZone(segment: number): "red" | "yellow" | "green" {
  if (segment >= 38) return "red";
  if (segment >= 32) return "yellow";
  return "green";
}

// The knob's marker angle: -135 degrees at -60 dB to +135 degrees at 6 dB.
export function knobAngle(db: number): number {
  return -135 + ((clamp(db, minDb, maxDb) - minDb) / (maxDb - minDb)) * 270;
}
