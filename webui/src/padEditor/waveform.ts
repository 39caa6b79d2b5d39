// The waveform preview's arithmetic: columns of the drawing, the range and playhead, slider and trim clamps, key
// steps and the time read-out.

export const drawingWidth = 384;
export const bandHeight = 48;
export const maxColumns = 192;

export interface Bar {
  x: number;
  y: number;
  width: number;
  height: number;
}

// One bar per column over a channel's min/max pairs, in drawing units of a band (centre at 24).
export function columnBars(pairs: readonly number[]): Bar[] {
  const n = Math.floor(pairs.length / 2);
  const columns = Math.min(maxColumns, n);
  const bars: Bar[] = [];
  const width = Math.max(1, drawingWidth / columns - 1);
  const half = bandHeight / 2;
  for (let c = 0; c < columns; ++c) {
    const first = Math.floor((c * n) / columns);
    const last = Math.max(first + 1, Math.floor(((c + 1) * n) / columns));
    let low = Infinity;
    let high = -Infinity;
    for (let p = first; p < last; ++p) {
      low = Math.min(low, pairs[2 * p] ?? 0);
      high = Math.max(high, pairs[2 * p + 1] ?? 0);
    }
    const top = half - (high / 32768) * half;
    const bottom = half - (low / 32768) * half;
    bars.push({ x: (c * drawingWidth) / columns, y: top, width, height: Math.max(0.5, bottom - top) });
  }
  return bars;
}

// The same bars as one SVG path, which draws far faster than hundreds of elements.
export function barsPath(bars: readonly Bar[], offsetY: number): string {
  return bars
    .map((bar) => `M${r(bar.x)} ${r(bar.y + offsetY)}h${r(bar.width)}v${r(bar.height)}h${r(-bar.width)}z`)
    .join("");
}

const r = (value: number) => Math.round(value * 100) / 100;

export interface Range {
  start: number;
  // 0 means the end of the sample.
  end: number;
}

// The range as drawn and played: start inside the sample, end resolved (0 = the end) and never past it.
export function resolveRange(range: Range, totalFrames: number): Range {
  const start = Math.min(range.start, Math.max(0, totalFrames - 1));
  const end = Math.min(range.end === 0 ? totalFrames : range.end, totalFrames);
  return { start, end };
}

export function playheadFrame(position: number | null, range: Range): number {
  if (position === null) return range.start;
  return Math.min(Math.max(position, range.start), range.end);
}

export const clamp = (value: number, low: number, high: number) => Math.min(Math.max(value, low), high);

// A seek lands on a frame of the range: the last one is end - 1.
export const clampSeek = (frame: number, range: Range) => clamp(frame, range.start, range.end - 1);
export const clampTrimStart = (frame: number, end: number) => clamp(frame, 0, end - 1);
export const clampTrimEnd = (frame: number, start: number, totalFrames: number) => clamp(frame, start + 1, totalFrames);

export function keyStep(sampleRate: number, shift: boolean): number {
  return Math.max(1, Math.round(sampleRate * (shift ? 1 : 0.1)));
}

// The frame a key asks for from the current one, before clamping; null for keys that do nothing.
export function keyTarget(key: string, current: number, totalFrames: number, step: number): number | null {
  switch (key) {
    case "Home":
      return 0;
    case "End":
      return totalFrames;
    case "ArrowLeft":
    case "ArrowDown":
      return current - step;
    case "ArrowRight":
    case "ArrowUp":
      return current + step;
    default:
      return null;
  }
}

// Minutes, ":" and seconds with one decimal padded to four characters: 0:05.3.
export function formatTime(frames: number, sampleRate: number): string {
  const tenths = Math.max(0, Math.round((frames / sampleRate) * 10));
  const minutes = Math.floor(tenths / 600);
  const seconds = ((tenths - minutes * 600) / 10).toFixed(1).padStart(4, "0");
  return `${minutes}:${seconds}`;
}

export function timeReadout(position: number, range: Range, sampleRate: number): string {
  return `${formatTime(position - range.start, sampleRate)} / ${formatTime(range.end - range.start, sampleRate)}`;
}
