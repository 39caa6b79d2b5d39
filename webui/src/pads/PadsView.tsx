import { Settings2 } from "lucide-react";
import { memo, useEffect, useRef, useState } from "react";
import type { CSSProperties, KeyboardEvent, PointerEvent } from "react";
import { useShell } from "../bridge/shell";
import { subscribeMeters, latestMeters } from "../bridge/meters";
import { usePadOverview } from "../bridge/padOverviews";
import { noteName, padAccent } from "../ui/notes";
import type { EditorState, PadState } from "../bridge/schema";
import { pageHidden, subscribeVisibility } from "../bridge/visibility";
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

// What the mixer does to a pad: muted, soloed, or silent because another pad is soloed.
export function padMix(pad: PadState, anySolo: boolean) {
  const silencedBySolo = anySolo && !pad.solo;
  return { muted: pad.mute, soloed: pad.solo, silencedBySolo, silent: pad.mute || silencedBySolo };
}

// A pad with a sound plays when pressed; an empty one opens its editor, where a sound is loaded or generated.
export function padAccessibleName(index: number, pad: PadState, anySolo = false): string {
  const note = noteName(pad.note);
  if (!pad.populated) return `Open pad ${index + 1} (empty, ${note}) to load or generate a sound`;
  const mix = padMix(pad, anySolo);
  const states = [mix.muted && "muted", mix.soloed && "soloed", mix.silencedBySolo && "silenced by a solo"];
  return [`Play pad ${index + 1}: ${pad.title || "Empty"}, ${note}`, ...states.filter(Boolean)].join(", ");
}

export const emptyPadHint = "Drop a sound or click to generate";

export function takeWaitingLabel(index: number): string {
  return `Pad ${index + 1}: take waiting — open to audition it`;
}

export function PadsView({ state, onSettings }: { state: EditorState; onSettings(index: number): void }) {
  const hits = useHitCounts();
  const anySolo = state.pads.some((pad) => pad.solo);
  return (
    <section className={cx("pads")} aria-label="Pads" data-drop-area>
      {state.pads.map((pad, index) => (
        <PadCell
          key={index}
          index={index}
          pad={pad}
          hits={hits[index] ?? 0}
          anySolo={anySolo}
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
  anySolo: boolean;
  generating: boolean;
  onSettings(index: number): void;
}) {
  const { index, pad, hits } = props;
  const mix = padMix(pad, props.anySolo);
  const { send } = useShell();
  const [pressed, setPressed] = useState(false);
  const accent = padAccent(index);
  const trigger = () => void send({ type: "trigger", index });

  // An empty pad has nothing to play: a click opens its editor instead.
  const onPointerDown = (event: PointerEvent<HTMLButtonElement>) => {
    if (event.button !== 0 || !pad.populated) return;
    setPressed(true);
    trigger();
  };
  const release = () => setPressed(false);
  // Keyboard activation triggers once per press; the press is sent at once, not on release.
  const onKeyDown = (event: KeyboardEvent<HTMLButtonElement>) => {
    if (event.repeat || (event.key !== "Enter" && event.key !== " ")) return;
    event.preventDefault();
    if (!pad.populated) {
      props.onSettings(index);
      return;
    }
    setPressed(true);
    trigger();
  };

  return (
    <div
      className={cx(
        `pad${pad.populated ? " populated" : ""}${pressed ? " pressed" : ""}${pad.populated && mix.silent ? " silent" : ""}`,
      )}
      style={{ "--accent": accent } as CSSProperties}
      data-pad-index={index}
    >
      <button
        type="button"
        className={cx("pad-button")}
        aria-label={padAccessibleName(index, pad, props.anySolo)}
        onPointerDown={onPointerDown}
        onClick={pad.populated ? undefined : () => props.onSettings(index)}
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
        {pad.populated && <PadWave index={index} accent={accent} reverse={pad.reverse} />}
        {hits > 0 && <span key={hits} className={cx("pad-flash")} />}
        <span className={cx("pad-top")}>
          <span className={cx("pad-note")}>{noteName(pad.note)}</span>
          {pad.populated && (mix.muted || mix.soloed) && (
            <span className={cx("pad-marks")}>
              {mix.muted && <span className={cx("pad-mark mute")}>Muted</span>}
              {mix.soloed && <span className={cx("pad-mark solo")}>Solo</span>}
            </span>
          )}
        </span>
        <span className={cx("pad-title")}>{pad.title || `Pad ${index + 1}`}</span>
        {props.generating ? (
          <span className={cx("pad-badge")}>Generating…</span>
        ) : (
          !pad.populated && <span className={cx("pad-hint")}>{emptyPadHint}</span>
        )}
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

// The pad's trimmed range as a small mirrored waveform, from the overview the native side sent for it; a
// reversed pad plays it from its end, so it is drawn back to front.
function PadWave({ index, accent, reverse }: { index: number; accent: string; reverse: boolean }) {
  const peaks = usePadOverview(index);
  if (peaks.length === 0) return null;
  const step = 100 / peaks.length;
  const x = (slice: number) => (reverse ? 100 - slice * step : slice * step).toFixed(2);
  const top = peaks.map((peak, i) => `${x(i)},${(50 - peak / 25).toFixed(2)}`);
  const bottom = peaks.map((_, i) => {
    const slice = peaks.length - 1 - i;
    return `${x(slice)},${(50 + peaks[slice]! / 25).toFixed(2)}`;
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
