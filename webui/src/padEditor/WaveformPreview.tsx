// "Sample preview": the drawn waveform with its range, playhead, position slider, trim handles, zoom, the trim
// read-out, transport and the preview drag button.

import { GripVertical, Pause, Play, Square, ZoomIn, ZoomOut } from "lucide-react";
import { memo, useEffect, useMemo, useRef, useState } from "react";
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
  formatMs,
  keyStep,
  keyTarget,
  maxZoom,
  panView,
  playheadFrame,
  resolveRange,
  revealFrame,
  timeReadout,
  trimReadout,
  wholeView,
  zoomOf,
  zoomView,
} from "./waveform";
import type { Range, View } from "./waveform";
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
  // The zero crossing nearest to a frame, for "Snap to zero crossings" (null: keep the frame).
  snap?: (frame: number) => Promise<number | null>;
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

  // The zoomed window belongs to the waveform it was made for; another waveform starts whole.
  const [zoomed, setZoomed] = useState<{ waveform: Waveform | null; view: View }>({ waveform, view: wholeView(total) });
  const view = zoomed.waveform === waveform ? zoomed.view : wholeView(total);
  const setView = (next: View) => setZoomed({ waveform, view: next });
  const most = maxZoom(Math.floor((waveform?.peaks[0]?.length ?? 0) / 2));
  const zoom = zoomOf(view, total);
  const zoomAbout = (factor: number, anchor: number) => setView(zoomView(view, total, factor, anchor, most));
  const centre = (view.start + view.end) / 2;

  const frameAt = (clientX: number) => {
    const box = surface.current?.getBoundingClientRect();
    if (box === undefined || box.width <= 0) return 0;
    return Math.round(view.start + ((clientX - box.left) / box.width) * (view.end - view.start));
  };
  const step = (event: KeyboardEvent<HTMLDivElement>) =>
    keyStep(waveform?.sampleRate ?? 1, event.shiftKey, event.altKey);
  const percent = (frame: number) =>
    view.end > view.start ? ((frame - view.start) / (view.end - view.start)) * 100 : 0;
  // + and - zoom about the focused handle or playhead.
  const zoomKey = (event: KeyboardEvent<HTMLDivElement>, frame: number) => {
    const factor = event.key === "+" || event.key === "=" ? 2 : event.key === "-" || event.key === "_" ? 0.5 : 0;
    if (factor === 0 || !enabled) return false;
    event.preventDefault();
    event.stopPropagation();
    zoomAbout(factor, frame);
    return true;
  };

  // The wheel zooms about the frame under the pointer; Shift or a sideways wheel moves the window. Listened to
  // directly, since React's wheel listener is passive and the panel would scroll as well.
  const wheel = useRef<(event: WheelEvent) => void>(() => {});
  wheel.current = (event: WheelEvent) => {
    if (!enabled) return;
    const sideways = event.shiftKey ? event.deltaY || event.deltaX : event.deltaX;
    const box = surface.current?.getBoundingClientRect();
    if (box === undefined || box.width <= 0) return;
    if (sideways !== 0 && (event.shiftKey || Math.abs(event.deltaX) > Math.abs(event.deltaY))) {
      event.preventDefault();
      setView(panView(view, total, (sideways / box.width) * (view.end - view.start)));
    } else if (event.deltaY !== 0) {
      event.preventDefault();
      zoomAbout(event.deltaY < 0 ? 2 : 0.5, frameAt(event.clientX));
    }
  };
  useEffect(() => {
    const element = surface.current;
    if (element === null) return;
    const listener = (event: WheelEvent) => wheel.current(event);
    element.addEventListener("wheel", listener, { passive: false });
    return () => element.removeEventListener("wheel", listener);
  }, []);

  const seekPress = (event: PointerEvent<HTMLDivElement>) => {
    if (!enabled || event.button !== 0) return;
    props.onTransport("seek", clampSeek(frameAt(event.clientX), range));
  };
  const seekKey = (event: KeyboardEvent<HTMLDivElement>) => {
    if (!enabled || zoomKey(event, playhead)) return;
    const target = keyTarget(event.key, playhead, total, step(event));
    if (target === null) return;
    event.preventDefault();
    const frame = clampSeek(target, range);
    setView(revealFrame(view, total, frame));
    props.onTransport("seek", frame);
  };

  // With snapping on, a handle that stops moving (a drag let go, a key step) moves to the nearest zero crossing.
  const [snapping, setSnapping] = useState(false);
  const snapEdge = (edge: "start" | "end", frame: number) => {
    const { snap } = props;
    if (!snapping || snap === undefined) return;
    void snap(frame)
      .then((crossing) => {
        if (crossing !== null && crossing !== frame) trimTo(edge, crossing);
      })
      .catch(() => undefined); // the handle stays where the producer put it
  };
  const trimTo = (edge: "start" | "end", frame: number) => {
    if (onTrim === undefined) return frame;
    const next =
      edge === "start"
        ? { start: clampTrimStart(frame, range.end), end: range.end }
        : { start: range.start, end: clampTrimEnd(frame, range.start, total) };
    if (next.start !== range.start || next.end !== range.end) onTrim(next);
    return edge === "start" ? next.start : next.end;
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
        aria-valuetext={waveform !== null ? formatMs(value, waveform.sampleRate) : undefined}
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
        onPointerUp={(event) => {
          if (enabled && event.currentTarget.hasPointerCapture?.(event.pointerId))
            snapEdge(edge, trimTo(edge, frameAt(event.clientX)));
        }}
        onKeyDown={(event) => {
          if (!enabled || zoomKey(event, value)) return;
          const target = keyTarget(event.key, value, total, step(event));
          if (target === null) return;
          event.preventDefault();
          event.stopPropagation();
          const placed = trimTo(edge, target);
          setView(revealFrame(view, total, placed));
          snapEdge(edge, placed);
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
            <WaveDrawing waveform={waveform} start={view.start} end={view.end} />
            {range.start > 0 && (
              <div className={cx("wave-dim")} style={{ left: 0, width: `${Math.max(0, percent(range.start))}%` }} />
            )}
            {range.end < total && (
              <div className={cx("wave-dim")} style={{ left: `${Math.min(100, percent(range.end))}%`, right: 0 }} />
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
        {waveform !== null && total >= 1 && (
          <>
            <Tip text="Zoom out (-, or the mouse wheel)">
              <Button
                variant="icon"
                framed
                aria-label="Zoom out"
                disabled={!enabled || zoom <= 1}
                onClick={() => zoomAbout(0.5, centre)}
              >
                <ZoomOut size={16} aria-hidden />
              </Button>
            </Tip>
            <span className={cx("wave-zoom")} aria-label="Zoom">
              {`×${Math.round(zoom)}`}
            </span>
            <Tip text="Zoom in (+, or the mouse wheel)">
              <Button
                variant="icon"
                framed
                aria-label="Zoom in"
                disabled={!enabled || zoom >= most}
                onClick={() => zoomAbout(2, centre)}
              >
                <ZoomIn size={16} aria-hidden />
              </Button>
            </Tip>
          </>
        )}
      </div>
      {((onTrim !== undefined && waveform !== null && total >= 1) || props.onExport !== undefined) && (
        <div className={cx("wave-tools")}>
          {onTrim !== undefined && waveform !== null && total >= 1 && (
            <Tip text={trimReadout(range, waveform.sampleRate).frames}>
              <span className={cx("wave-trim")}>{trimReadout(range, waveform.sampleRate).text}</span>
            </Tip>
          )}
          {onTrim !== undefined && props.snap !== undefined && waveform !== null && total >= 1 && (
            <label className={cx("wave-snap")}>
              <input
                type="checkbox"
                checked={snapping}
                disabled={!enabled}
                onChange={(event) => setSnapping(event.target.checked)}
              />
              Snap to zero crossings
            </label>
          )}
          {props.onExport !== undefined && (
            <Tip text="Drag WAV to your DAW">
              <Button className={cx("drag-button")} disabled={!enabled || props.generating} onPointerDown={exportPress}>
                <GripVertical size={14} aria-hidden />
                Drag sample to your DAW
              </Button>
            </Tip>
          )}
        </div>
      )}
      {exportError !== "" && (
        <p className={cx("wave-error")} role="alert">
          {exportError}
        </p>
      )}
    </div>
  );
}

// The drawing changes only with the waveform and its window, not with every meters event. It fills the surface,
// the bands sharing its height.
const WaveDrawing = memo(function WaveDrawing(props: { waveform: Waveform; start: number; end: number }) {
  const { waveform, start, end } = props;
  const bands = useMemo(() => {
    const total = waveform.totalFrames;
    return waveform.peaks.map((pairs) => {
      const n = pairs.length / 2;
      return columnBars(pairs, total > 0 ? { first: (start / total) * n, last: (end / total) * n } : undefined);
    });
  }, [waveform, start, end]);
  const height = bandHeight * bands.length;
  return (
    <svg
      className={cx("wave-drawing")}
      viewBox={`0 0 ${drawingWidth} ${height}`}
      preserveAspectRatio="none"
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
