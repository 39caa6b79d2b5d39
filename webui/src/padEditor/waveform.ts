// The waveform preview's arithmetic: columns of the drawing, the zoomed view, the range and playhead, slider and
// trim clamps, key steps and the time and trim read-outs.

export const drawingWidth = 384;
export const bandHeight = 48;
export const maxColumns = 192;

export interface Bar {
  x: number;
  y: number;
  width: number;
  height: number;
}

// One bar per column over a channel's min/max pairs, in drawing units of a band (centre at 24). A zoomed view
// draws only its window of the pairs (in pairs, fractions allowed), across the whole drawing.
export function columnBars(pairs: readonly number[], window?: { first: number; last: number }): Bar[] {
  const n = Math.floor(pairs.length / 2);
  const from = clamp(window?.first ?? 0, 0, n);
  const span = clamp(window?.last ?? n, from, n) - from;
  const columns = n === 0 ? 0 : Math.max(1, Math.min(maxColumns, Math.floor(span)));
  const bars: Bar[] = [];
  const width = Math.max(1, drawingWidth / columns - 1);
  const half = bandHeight / 2;
  for (let c = 0; c < columns; ++c) {
    const first = Math.min(n - 1, Math.floor(from + (c * span) / columns));
    const last = Math.min(n, Math.max(first + 1, Math.floor(from + ((c + 1) * span) / columns)));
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

// Arrow keys step 0.1 s, 1 s with Shift, 1 ms with Alt (a drum hit's edges).
export function keyStep(sampleRate: number, shift: boolean, alt = false): number {
  return Math.max(1, Math.round(sampleRate * (alt ? 0.001 : shift ? 1 : 0.1)));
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

// The frames the preview shows: the whole sample, or a zoomed window of it.
export interface View {
  start: number;
  end: number;
}

export const wholeView = (totalFrames: number): View => ({ start: 0, end: totalFrames });

// How far a sample can be zoomed: in steps of two, while the window still holds 32 of the waveform's pairs, at
// most 64 times.
export function maxZoom(pairs: number): number {
  let zoom = 1;
  while (zoom < 64 && pairs / (zoom * 2) >= 32) zoom *= 2;
  return zoom;
}

export const zoomOf = (view: View, totalFrames: number) =>
  view.end > view.start ? totalFrames / (view.end - view.start) : 1;

// The view zoomed by `factor` (2 in, 0.5 out) about the frame `anchor`, which stays where it was on the surface.
export function zoomView(view: View, totalFrames: number, factor: number, anchor: number, most: number): View {
  const width = view.end - view.start;
  if (!(totalFrames > 0) || !(width > 0)) return wholeView(totalFrames);
  const zoom = clamp(Math.round(zoomOf(view, totalFrames) * factor), 1, most);
  const next = totalFrames / zoom;
  const at = clamp((anchor - view.start) / width, 0, 1);
  const start = clamp(anchor - at * next, 0, totalFrames - next);
  return { start, end: start + next };
}

// The view moved by `frames`, inside the sample.
export function panView(view: View, totalFrames: number, frames: number): View {
  const width = view.end - view.start;
  const start = clamp(view.start + frames, 0, Math.max(0, totalFrames - width));
  return { start, end: start + width };
}

// The view moved just enough to show `frame`, with a tenth of the window to spare.
export function revealFrame(view: View, totalFrames: number, frame: number): View {
  const width = view.end - view.start;
  const margin = width / 10;
  if (frame < view.start) return panView(view, totalFrames, frame - margin - view.start);
  if (frame > view.end) return panView(view, totalFrames, frame + margin - view.end);
  return view;
}

// Milliseconds, whole: "1250 ms".
export const formatMs = (frames: number, sampleRate: number) => `${Math.round((frames / sampleRate) * 1000)} ms`;

// The trim's start, end and length in milliseconds, and in frames for the tool tip.
export function trimReadout(range: Range, sampleRate: number): { text: string; frames: string } {
  const length = range.end - range.start;
  return {
    text: `Start ${formatMs(range.start, sampleRate)} · End ${formatMs(range.end, sampleRate)} · Length ${formatMs(length, sampleRate)}`,
    frames: `Start frame ${range.start} · End frame ${range.end} · Length ${length} frames`,
  };
}
