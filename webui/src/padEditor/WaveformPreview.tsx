// "Sample preview": the drawn waveform with its range, playhead, position slider, trim handles, transport and
// the preview drag button.

import { GripVertical, Pause, Play, Square } from "lucide-react";
import { memo, useMemo, useRef, useState } from "react";
import type { KeyboardEvent, PointerEvent, ReactNode } from "react";
import type { Waveform } from "../bridge/schema";
import {
  bandHeight,
  barsPath,
  clampSeek,
  clampTrimEnd,
  clampTrimStart,
  columnBars,
  drawingWidth,
  keyStep,
  keyTarget,
  playheadFrame,
  resolveRange,
  timeReadout,
} from "./waveform";
import type { Range } from "./waveform";
import { Button } from "../ui/Button";
import { Tip } from "../ui/Tip";
import { classes } from "../ui/classes";
import styles from "./padEditor.module.css";

const cx = classes(styles);

export type TransportAction = "play" | "pause" | "stop" | "seek";

export const defaultExportError = "Could not export this sample. Try dragging again.";

export interface WaveformPreviewProps {
  waveform: Waveform | null;
  playing: boolean;
  // The preview position in frames, null when this waveform is not the one playing.
  position: number | null;
  range: Range;
  disabled: boolean;
  generating: boolean;
  onTransport: (action: TransportAction, positionFrame?: number) => void;
  // Arms the drag of the range as a WAV; resolves with an error message, or "" when armed.
  onExport?: () => Promise<string>;
  // Present when the range may be trimmed; receives the new range (end resolved).
  onTrim?: (range: Range) => void;
  // Drawn over the preview (the "Generating..." overlay).
  overlay?: ReactNode;
}

export function WaveformPreview(props: WaveformPreviewProps) {
  const { waveform, onTrim } = props;
  const total = waveform?.totalFrames ?? 0;
  const enabled = waveform !== null && total >= 1 && !props.disabled;
  const range = resolveRange(props.range, total);
  const playhead = playheadFrame(props.position, range);
  const [exportError, setExportError] = useState("");
  const surface = useRef<HTMLDivElement>(null);

  const frameAt = (clientX: number) => {
    const box = surface.current?.getBoundingClientRect();
    if (box === undefined || box.width <= 0) return 0;
    return Math.round(((clientX - box.left) / box.width) * total);
  };
  const step = (shift: boolean) => keyStep(waveform?.sampleRate ?? 1, shift);
  const percent = (frame: number) => (total > 0 ? (frame / total) * 100 : 0);

  const seekPress = (event: PointerEvent<HTMLDivElement>) => {
    if (!enabled || event.button !== 0) return;
    props.onTransport("seek", clampSeek(frameAt(event.clientX), range));
  };
  const seekKey = (event: KeyboardEvent<HTMLDivElement>) => {
    if (!enabled) return;
    const target = keyTarget(event.key, playhead, total, step(event.shiftKey));
    if (target === null) return;
    event.preventDefault();
    props.onTransport("seek", clampSeek(target, range));
  };

  const trimTo = (edge: "start" | "end", frame: number) => {
    if (onTrim === undefined) return;
    const next =
      edge === "start"
        ? { start: clampTrimStart(frame, range.end), end: range.end }
        : { start: range.start, end: clampTrimEnd(frame, range.start, total) };
    if (next.start !== range.start || next.end !== range.end) onTrim(next);
  };
  const handle = (edge: "start" | "end") => {
    const value = edge === "start" ? range.start : range.end;
    return (
      <div
        className={cx(`wave-handle wave-handle-${edge}`)}
        role="slider"
        aria-label={edge === "start" ? "Trim start" : "Trim end"}
        aria-valuemin={edge === "start" ? 0 : range.start + 1}
        aria-valuemax={edge === "start" ? range.end - 1 : total}
        aria-valuenow={value}
        aria-disabled={!enabled}
        tabIndex={enabled ? 0 : -1}
        style={{ left: `${percent(value)}%` }}
        onPointerDown={(event) => {
          event.stopPropagation();
          if (!enabled || event.button !== 0) return;
          event.currentTarget.setPointerCapture?.(event.pointerId);
        }}
        onPointerMove={(event) => {
          if (enabled && event.currentTarget.hasPointerCapture?.(event.pointerId)) trimTo(edge, frameAt(event.clientX));
        }}
        onKeyDown={(event) => {
          if (!enabled) return;
          const target = keyTarget(event.key, value, total, step(event.shiftKey));
          if (target === null) return;
          event.preventDefault();
          event.stopPropagation();
          trimTo(edge, target);
        }}
      />
    );
  };

  const exportPress = async (event: PointerEvent<HTMLButtonElement>) => {
    if (event.button !== 0 || props.onExport === undefined) return;
    setExportError("");
    const message = await props.onExport();
    setExportError(message);
  };

  return (
    <div className={cx("wave-preview")} role="group" aria-label="Sample preview">
      <div className={cx("wave-surface")} ref={surface}>
        {waveform !== null ? (
          <>
            <WaveDrawing waveform={waveform} />
            {range.start > 0 && (
              <div className={cx("wave-dim")} style={{ left: 0, width: `${percent(range.start)}%` }} />
            )}
            {range.end < total && (
              <div className={cx("wave-dim")} style={{ left: `${percent(range.end)}%`, right: 0 }} />
            )}
            <div className={cx("wave-playhead")} style={{ left: `${percent(playhead)}%` }} />
            <div
              className={cx("wave-slider")}
              role="slider"
              aria-label="Preview position"
              aria-valuemin={range.start}
              aria-valuemax={Math.max(range.start, range.end - 1)}
              aria-valuenow={playhead}
              aria-valuetext={timeReadout(playhead, range, waveform.sampleRate)}
              aria-disabled={!enabled}
              tabIndex={enabled ? 0 : -1}
              onPointerDown={seekPress}
              onKeyDown={seekKey}
            />
            {onTrim !== undefined && handle("start")}
            {onTrim !== undefined && handle("end")}
          </>
        ) : (
          !props.generating && <p className={cx("wave-empty")}>Generate a sample to preview it here</p>
        )}
        {props.overlay}
      </div>
      <div className={cx("wave-transport")}>
        <Tip text={props.playing ? "Pause preview" : "Play preview"}>
          <Button
            variant="icon"
            framed
            aria-label={props.playing ? "Pause preview" : "Play preview"}
            disabled={!enabled}
            onClick={() => props.onTransport(props.playing ? "pause" : "play")}
          >
            {props.playing ? <Pause size={16} aria-hidden /> : <Play size={16} aria-hidden />}
          </Button>
        </Tip>
        <Tip text="Stop preview">
          <Button
            variant="icon"
            framed
            aria-label="Stop preview"
            disabled={!enabled}
            onClick={() => props.onTransport("stop")}
          >
            <Square size={14} aria-hidden />
          </Button>
        </Tip>
        <span className={cx("wave-time")} aria-label="Preview time">
          {waveform !== null && total >= 1 ? timeReadout(playhead, range, waveform.sampleRate) : "0:00.0 / 0:00.0"}
        </span>
        {props.onExport !== undefined && (
          <Tip text="Drag WAV to your DAW">
            <Button className={cx("drag-button")} disabled={!enabled || props.generating} onPointerDown={exportPress}>
              <GripVertical size={14} aria-hidden />
              Drag sample to your DAW
            </Button>
          </Tip>
        )}
      </div>
      {exportError !== "" && (
        <p className={cx("wave-error")} role="alert">
          {exportError}
        </p>
      )}
    </div>
  );
}

// The drawing changes only with the waveform, not with every meters event.
const WaveDrawing = memo(function WaveDrawing({ waveform }: { waveform: Waveform }) {
  const bands = useMemo(() => waveform.peaks.map((pairs) => columnBars(pairs)), [waveform]);
  const height = bandHeight * bands.length;
  return (
    <svg
      className={cx("wave-drawing")}
      viewBox={`0 0 ${drawingWidth} ${height}`}
      preserveAspectRatio="none"
      style={{ height: `${42 * bands.length}px` }}
      aria-hidden="true"
    >
      {bands.map((bars, channel) => (
        <g key={channel}>
          <line
            className={cx("wave-centre")}
            x1={0}
            x2={drawingWidth}
            y1={channel * bandHeight + bandHeight / 2}
            y2={channel * bandHeight + bandHeight / 2}
          />
          <path className={cx("wave-bars")} d={barsPath(bars, channel * bandHeight)} />
        </g>
      ))}
    </svg>
  );
});
