import { Play, Settings2 } from "lucide-react";
import { memo, useMemo, useSyncExternalStore } from "react";
import type { CSSProperties, PointerEvent } from "react";
import { useShell } from "../bridge/shell";
import { faderDrag, panDrag } from "../ui/controls";
import type { MixControl } from "../ui/controls";
import { compactLevelText, levelText, panText, peakToDb } from "../ui/levels";
import { latestMeters, subscribeMeters } from "../bridge/meters";
import { noteNames, padAccent } from "../ui/notes";
import { generalMidiLabel, useNoteMapping } from "../ui/useNoteMapping";
import { PeakHold } from "../ui/peakHold";
import type { EditorState, PadState } from "../bridge/schema";
import { FaderArt, FaderScale, KnobArt, LaneMeterArt, panAngle } from "../ui/Controls";
import { usePendingValue, useValueControl } from "../ui/gesture";
import { Button } from "../ui/Button";
import { Select } from "../ui/Select";
import type { SelectAction } from "../ui/Select";
import { Tip } from "../ui/Tip";
import { classes } from "../ui/classes";
import common from "../ui/common.module.css";
import controls from "../ui/Controls.module.css";
import styles from "./MixerView.module.css";

const cx = classes(common, controls, styles);

// Per-lane levels derived once per meters event; a lane's object is replaced only when its figures change, so a
// quiet lane does not redraw.
interface LaneLevels {
  left: number;
  right: number;
  held: number;
}

const quiet: LaneLevels = { left: -60, right: -60, held: -60 };

class MixerLevels {
  lanes: LaneLevels[] = Array(8).fill(quiet);
  private holds = Array.from({ length: 8 }, () => new PeakHold());
  private listeners = new Set<() => void>();
  private stop: (() => void) | null = null;

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    if (this.stop === null) this.stop = subscribeMeters(this.update);
    return () => {
      this.listeners.delete(listener);
      if (this.listeners.size === 0 && this.stop !== null) {
        this.stop();
        this.stop = null;
      }
    };
  };

  private update = () => {
    const meters = latestMeters();
    if (meters === null) return;
    const now = Date.now();
    let changed = false;
    this.lanes = this.lanes.map((lane, i) => {
      const [l, r] = meters.padPeaks[i] ?? [0, 0];
      const left = Math.round(peakToDb(l) * 10) / 10;
      const right = Math.round(peakToDb(r) * 10) / 10;
      const held = Math.round(this.holds[i]!.update(Math.max(left, right), now) * 10) / 10;
      if (lane.left === left && lane.right === right && lane.held === held) return lane;
      changed = true;
      return { left, right, held };
    });
    if (changed) for (const listener of Array.from(this.listeners)) listener();
  };
}

const levels = new MixerLevels();

function useLaneLevels(index: number): LaneLevels {
  return useSyncExternalStore(levels.subscribe, () => levels.lanes[index] ?? quiet);
}

export function MixerView(props: { state: EditorState; active: boolean; onSettings(index: number): void }) {
  const mapping = useNoteMapping(props.state);
  // Every lane's note menu offers the whole kit General MIDI drum notes (refused while a generation runs).
  const busy = props.state.busy;
  const noteActions = useMemo(
    () => [{ label: generalMidiLabel, run: mapping.generalMidi, disabled: busy }],
    [mapping, busy],
  );
  return (
    <section className={cx("mixer")} aria-label="Mixer" hidden={!props.active}>
      {props.state.pads.map((pad, index) => (
        <Lane
          key={index}
          index={index}
          pad={pad}
          active={props.active}
          noteActions={noteActions}
          onSettings={props.onSettings}
        />
      ))}
    </section>
  );
}

const Lane = memo(function Lane(props: {
  index: number;
  pad: PadState;
  active: boolean;
  noteActions: readonly SelectAction[];
  onSettings(index: number): void;
}) {
  const { index, pad, active } = props;
  const { send } = useShell();
  const number = index + 1;
  const accent = padAccent(index);
  const title = pad.title || `Pad ${number}`;
  const switches = { mute: usePendingValue(pad.mute, Object.is), solo: usePendingValue(pad.solo, Object.is) };
  const mute = switches.mute.shown;
  const solo = switches.solo.shown;
  // A second press before the state of the first toggles back from what the first sent.
  const toggle = (control: "mute" | "solo") => {
    const value = !switches[control].current();
    switches[control].hold(value);
    void send({ type: "mix", index, control, value });
  };
  return (
    <div className={cx("lane")} style={{ "--accent": accent } as CSSProperties} role="group" aria-label={title}>
      <Tip text={title}>
        <div className={cx("lane-title")}>{title}</div>
      </Tip>
      <Select
        name={`Pad ${number} note`}
        size="compact"
        className={cx("lane-note")}
        value={pad.note}
        choices={noteNames}
        actions={props.noteActions}
        onChange={(note) => void send({ type: "mapNote", index, note })}
      />
      <PanDial index={index} pan={pad.pan} active={active} />
      <div className={cx("lane-buttons")}>
        <Tip text={`${mute ? "Unmute" : "Mute"} pad ${number}`}>
          <button
            type="button"
            className={cx(mute ? "mini-button mute on" : "mini-button mute")}
            aria-pressed={mute}
            aria-label={`${mute ? "Unmute" : "Mute"} pad ${number}`}
            onClick={() => toggle("mute")}
          >
            M
          </button>
        </Tip>
        <Tip text={`${solo ? "Unsolo" : "Solo"} pad ${number}`}>
          <button
            type="button"
            className={cx(solo ? "mini-button solo on" : "mini-button solo")}
            aria-pressed={solo}
            aria-label={`${solo ? "Unsolo" : "Solo"} pad ${number}`}
            onClick={() => toggle("solo")}
          >
            S
          </button>
        </Tip>
        <Tip text={`Pad ${number} settings`}>
          <button
            type="button"
            className={cx("mini-button")}
            aria-label={`Pad ${number} settings`}
            onClick={() => props.onSettings(index)}
          >
            <Settings2 size={13} aria-hidden="true" />
          </button>
        </Tip>
      </div>
      <FaderStrip index={index} gainDb={pad.gainDb} active={active} accent={accent} />
      <Button
        small
        className={cx("preview-button")}
        disabled={!pad.populated}
        onPointerDown={(event: PointerEvent) => {
          if (event.button === 0) void send({ type: "trigger", index });
        }}
        onClick={(event) => {
          // Pointer presses already sent; this is a keyboard activation.
          if (event.detail === 0) void send({ type: "trigger", index });
        }}
      >
        <Play size={12} aria-hidden="true" /> Preview
      </Button>
    </div>
  );
});

function useMixControl(index: number, control: MixControl, value: number, active: boolean, element: "pan" | "fader") {
  const { send } = useShell();
  return useValueControl({
    control,
    value,
    resetValue: 0,
    active,
    drag: (current, up, right, fine, target) =>
      element === "pan"
        ? panDrag(current, up, right, fine)
        : faderDrag(current, up, target.getBoundingClientRect().height, fine),
    start: () => void send({ type: "mixStart", index, control }),
    send: (next) => void send({ type: "mix", index, control, value: next }),
    end: () => void send({ type: "mixEnd", index, control }),
  });
}

function PanDial({ index, pan, active }: { index: number; pan: number; active: boolean }) {
  const dial = useMixControl(index, "pan", pan, active, "pan");
  const text = panText(dial.shown);
  return (
    <div className={cx("pan")}>
      <Tip text={`Pan: ${text}`}>
        <div
          className={cx("knob pan-knob")}
          role="slider"
          tabIndex={0}
          aria-label={`Pad ${index + 1} pan`}
          aria-valuemin={-1}
          aria-valuemax={1}
          aria-valuenow={dial.shown}
          aria-valuetext={text}
          {...dial.props}
        >
          <KnobArt angle={panAngle(dial.shown)} origin={0} accent={padAccent(index)} size={38} active={dial.dragging} />
        </div>
      </Tip>
      <div className={cx("pan-caption")}>
        <span className={cx("caption")}>Pan</span>
        <span className={cx("value")}>{text}</span>
      </div>
    </div>
  );
}

function FaderStrip(props: { index: number; gainDb: number; active: boolean; accent: string }) {
  const fader = useMixControl(props.index, "gainDb", props.gainDb, props.active, "fader");
  const gain = levelText(fader.shown);
  return (
    <>
      <div className={cx("lane-readouts")}>
        <Tip text={`Fader gain: ${gain}`}>
          <span className={cx("readout")}>{compactLevelText(fader.shown)}</span>
        </Tip>
        <PeakReadout index={props.index} />
      </div>
      <div className={cx("fader-strip")}>
        <div
          className={cx("fader")}
          role="slider"
          tabIndex={0}
          aria-label={`Pad ${props.index + 1} volume`}
          aria-orientation="vertical"
          aria-valuemin={-60}
          aria-valuemax={6}
          aria-valuenow={fader.shown}
          aria-valuetext={gain}
          {...fader.props}
        >
          <FaderArt db={fader.shown} accent={props.accent} active={fader.dragging} />
        </div>
        <FaderScale />
        <LaneMeter index={props.index} />
      </div>
    </>
  );
}

function PeakReadout({ index }: { index: number }) {
  const { held } = useLaneLevels(index);
  return (
    <Tip text="Stereo peak level (dBFS), held for one second">
      <span className={cx(held > 0 ? "readout peak hot" : "readout peak")}>{compactLevelText(held)}</span>
    </Tip>
  );
}

function LaneMeter({ index }: { index: number }) {
  const { left, right, held } = useLaneLevels(index);
  return <LaneMeterArt left={left} right={right} held={held} />;
}
