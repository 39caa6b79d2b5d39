import { Settings2 } from "lucide-react";
import { memo, useEffect, useRef, useState } from "react";
import type { CSSProperties, KeyboardEvent, PointerEvent } from "react";
import { useShell } from "../app/shell";
import { subscribeMeters, latestMeters } from "../bridge/meters";
import { usePadOverview } from "../bridge/padOverviews";
import { noteName, padAccent } from "../midi/notes";
import type { EditorState, PadState } from "../bridge/schema";
import { pageHidden, subscribeVisibility } from "../app/visibility";
import { classes } from "../ui/classes";
import { Tip } from "../ui/Tip";
import styles from "./PadsView.module.css";

const cx = classes(styles);

// Counts hits per pad from successive "hits" counters; the first meters object only records them.
export function useHitCounts(): number[] {
  const [counts, setCounts] = useState<number[]>(() => Array(8).fill(0));
  const last = useRef<number[] | null>(null);
  useEffect(() => {
    last.current = latestMeters()?.hits.slice() ?? null;
    // Hits counted while the page was hidden are not flashed later: the first object after it only records.
    const stopVisibility = subscribeVisibility(() => {
      if (pageHidden()) last.current = null;
    });
    const stopMeters = subscribeMeters(() => {
      const hits = latestMeters()?.hits;
      if (hits === undefined) return;
      const before = last.current;
      last.current = hits.slice();
      if (before === null) return;
      const changed = hits.map((value, i) => value !== before[i]);
      if (changed.some(Boolean)) setCounts((old) => old.map((count, i) => (changed[i] ? count + 1 : count)));
    });
    return () => {
      stopVisibility();
      stopMeters();
    };
  }, []);
  return counts;
}

export function padAccessibleName(index: number, pad: PadState): string {
  return `Play pad ${index + 1}: ${pad.title || "Empty"}, ${noteName(pad.note)}`;
}

export function takeWaitingLabel(index: number): string {
  return `Pad ${index + 1}: take waiting — open to audition it`;
}

export function PadsView({ state, onSettings }: { state: EditorState; onSettings(index: number): void }) {
  const hits = useHitCounts();
  return (
    <section className={cx("pads")} aria-label="Pads" data-drop-area>
      {state.pads.map((pad, index) => (
        <PadCell
          key={index}
          index={index}
          pad={pad}
          hits={hits[index] ?? 0}
          generating={state.busy && state.generationPad === index}
          onSettings={onSettings}
        />
      ))}
    </section>
  );
}

const PadCell = memo(function PadCell(props: {
  index: number;
  pad: PadState;
  hits: number;
  generating: boolean;
  onSettings(index: number): void;
}) {
  const { index, pad, hits } = props;
  const { send } = useShell();
  const [pressed, setPressed] = useState(false);
  const accent = padAccent(index);
  const trigger = () => void send({ type: "trigger", index });

  const onPointerDown = (event: PointerEvent<HTMLButtonElement>) => {
    if (event.button !== 0) return;
    setPressed(true);
    trigger();
  };
  const release = () => setPressed(false);
  // Keyboard activation triggers once per press; the press is sent at once, not on release.
  const onKeyDown = (event: KeyboardEvent<HTMLButtonElement>) => {
    if (event.repeat || (event.key !== "Enter" && event.key !== " ")) return;
    event.preventDefault();
    setPressed(true);
    trigger();
  };

  return (
    <div
      className={cx(`pad${pad.populated ? " populated" : ""}${pressed ? " pressed" : ""}`)}
      style={{ "--accent": accent } as CSSProperties}
      data-pad-index={index}
    >
      <button
        type="button"
        className={cx("pad-button")}
        aria-label={padAccessibleName(index, pad)}
        onPointerDown={onPointerDown}
        onPointerUp={release}
        onPointerCancel={release}
        onPointerLeave={release}
        onKeyDown={onKeyDown}
        onKeyUp={release}
        onBlur={release}
      />
      {/* The face is drawn beside the button, which carries the pad's whole accessible name. */}
      <div className={cx("pad-face")} aria-hidden="true">
        <PadArt accent={accent} populated={pad.populated} />
        {pad.populated && <PadWave index={index} accent={accent} />}
        {hits > 0 && <span key={hits} className={cx("pad-flash")} />}
        <span className={cx("pad-note")}>{noteName(pad.note)}</span>
        <span className={cx("pad-title")}>{pad.title || `Pad ${index + 1}`}</span>
        {props.generating && <span className={cx("pad-badge")}>Generating…</span>}
      </div>
      <button
        type="button"
        className={cx("pad-settings")}
        aria-label={`Pad ${index + 1} settings`}
        data-tour={index === 0 ? "first-pad" : undefined}
        onClick={() => props.onSettings(index)}
      >
        <Settings2 size={16} aria-hidden="true" />
      </button>
      {/* A finished take nobody saved waits for this pad; opening the pad's editor adopts it. */}
      {pad.takeWaiting && (
        <Tip text="Take waiting: open the pad to audition it">
          <button
            type="button"
            className={cx("pad-take")}
            aria-label={takeWaitingLabel(index)}
            onClick={() => props.onSettings(index)}
          >
            <span className={cx("pad-take-dot")} aria-hidden="true" />
            Take waiting
          </button>
        </Tip>
      )}
    </div>
  );
});

// The pad face: a rubber pad with a glow in the accent colour; empty pads show a dashed outline.
const PadArt = memo(function PadArt({ accent, populated }: { accent: string; populated: boolean }) {
  return (
    <svg className={cx("pad-art")} viewBox="0 0 100 100" preserveAspectRatio="none" aria-hidden="true">
      <defs>
        <radialGradient id={`glow-${accent.slice(1)}`} cx="50%" cy="40%" r="75%">
          <stop offset="0%" stopColor={accent} stopOpacity={populated ? 0.32 : 0.1} />
          <stop offset="100%" stopColor={accent} stopOpacity={0} />
        </radialGradient>
      </defs>
      <rect x="0" y="0" width="100" height="100" fill={`url(#glow-${accent.slice(1)})`} />
      <rect x="0" y="96" width="100" height="4" fill={accent} opacity={populated ? 0.9 : 0.3} />
    </svg>
  );
});

// The pad's trimmed range as a small mirrored waveform, from the overview the native side sent for it.
function PadWave({ index, accent }: { index: number; accent: string }) {
  const peaks = usePadOverview(index);
  if (peaks.length === 0) return null;
  const step = 100 / peaks.length;
  const top = peaks.map((peak, i) => `${(i * step).toFixed(2)},${(50 - peak / 25).toFixed(2)}`);
  const bottom = peaks.map((_, i) => {
    const slice = peaks.length - 1 - i;
    return `${(slice * step).toFixed(2)},${(50 + peaks[slice]! / 25).toFixed(2)}`;
  });
  return (
    <svg
      className={cx("pad-wave")}
      viewBox="0 0 100 100"
      preserveAspectRatio="none"
      aria-hidden="true"
      data-testid={`pad-wave-${index}`}
    >
      <polygon points={[...top, ...bottom].join(" ")} fill={accent} opacity={0.55} />
    </svg>
  );
}
