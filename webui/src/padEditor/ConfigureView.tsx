// The pad editor's Configure view: the sample's title, MIDI note and voice mode, clearing the pad, and the
// pad's sound: tune, attack, decay, velocity, reverse, choke group and output. The sound's controls act at
// once, drawn and handled like the mixer's (keys, Shift for fine steps, double-click to reset); tune and decay
// are host parameters and move through host gestures, the rest go together as one "padShape" command.

import { Trash2 } from "lucide-react";
import type { CSSProperties } from "react";
import { useShell } from "../bridge/shell";
import type { PadShape } from "../bridge/commands";
import { maxChokeGroup, maxOutput, maxTitleLength } from "../bridge/limits";
import type { PadState } from "../bridge/schema";
import { noteLabels, padAccent } from "../ui/notes";
import type { Editable } from "./editable";
import type { Derived } from "./rules";
import { Button } from "../ui/Button";
import { Select } from "../ui/Select";
import { Tip } from "../ui/Tip";
import { KnobArt } from "../ui/Controls";
import { decayToPosition, ranges, shapeDrag } from "../ui/controls";
import type { ShapeControl } from "../ui/controls";
import { usePendingValue, useValueControl } from "../ui/gesture";
import { attackText, chokeText, decayText, outputText, tuneText, velocityText } from "../ui/shape";
import { classes } from "../ui/classes";
import controls from "../ui/Controls.module.css";
import styles from "./padEditor.module.css";

const cx = classes(controls, styles);

const chokeGroups = Array.from({ length: maxChokeGroup + 1 }, (_, group) => group);
const outputs = Array.from({ length: maxOutput + 1 }, (_, output) => output);
const voiceModes = [
  { value: "poly", label: "Polyphonic" },
  { value: "mono", label: "Monophonic" },
] as const;

export function ConfigureView(props: {
  index: number;
  pad: PadState | undefined;
  d: Derived;
  copy: Editable;
  running: boolean;
  saveLabel: string;
  onChange(copy: Editable): void;
  onClear(): void;
  onBack(): void;
  onSave(): void;
}) {
  const { d, copy, onChange } = props;
  return (
    <div className={cx("pad-view")}>
      <label className={cx("field")}>
        <span>Sample title</span>
        <input
          type="text"
          maxLength={maxTitleLength}
          value={copy.title}
          onChange={(event) => onChange({ ...copy, title: event.target.value })}
        />
      </label>
      <label className={cx("field")}>
        <span>MIDI note</span>
        <Select
          name="MIDI note"
          value={copy.note}
          choices={noteLabels}
          onChange={(note) => onChange({ ...copy, note })}
        />
      </label>
      <label className={cx("field")}>
        <span>Voice mode</span>
        <Select
          name="Voice mode"
          value={copy.monophonic ? "mono" : "poly"}
          choices={voiceModes}
          onChange={(mode) => onChange({ ...copy, monophonic: mode === "mono" })}
        />
      </label>
      {props.pad !== undefined && <SoundControls index={props.index} pad={props.pad} />}
      <div className={cx("pad-actions")}>
        {d.populated ? (
          <Tip text="Clear pad">
            <Button
              variant="icon"
              framed
              className={cx("danger")}
              aria-label="Clear pad"
              disabled={d.clearingBlocked}
              onClick={props.onClear}
            >
              <Trash2 size={16} aria-hidden />
            </Button>
          </Tip>
        ) : (
          <Button disabled={props.running || d.saving} onClick={props.onBack}>
            Back
          </Button>
        )}
        <Button variant="action" disabled={d.saveConfigurationBlocked} onClick={props.onSave}>
          {props.saveLabel}
        </Button>
      </div>
    </div>
  );
}

const shapeOf = (pad: PadState): PadShape => ({
  attackMs: pad.attackMs,
  reverse: pad.reverse,
  chokeGroup: pad.chokeGroup,
  velocity: pad.velocity,
  output: pad.output,
});

function SoundControls({ index, pad }: { index: number; pad: PadState }) {
  const { send } = useShell();
  const number = index + 1;
  const reverse = usePendingValue(pad.reverse, Object.is);
  // Every shape command carries all five values: the pad's, with the one that changed.
  const sendShape = (change: Partial<PadShape>) =>
    void send({ type: "padShape", index, ...shapeOf(pad), reverse: reverse.current(), ...change });
  const hostGesture = (control: "tune" | "decay") => ({
    start: () => void send({ type: "mixStart", index, control }),
    send: (value: number) => void send({ type: "mix", index, control, value }),
    end: () => void send({ type: "mixEnd", index, control }),
  });
  const noGesture = (field: "attackMs" | "velocity") => ({
    start: () => {},
    send: (value: number) => sendShape({ [field]: value }),
    end: () => {},
  });
  return (
    <div className={cx("sound")} role="group" aria-label={`Pad ${number} sound`}>
      <div className={cx("sound-knobs")}>
        {knobs.map((row) => (
          <ShapeKnob
            key={row.control}
            index={index}
            control={row.control}
            label={row.label}
            value={pad[row.field]}
            text={row.text}
            {...(row.host ? hostGesture(row.control) : noGesture(row.field))}
          />
        ))}
      </div>
      <div className={cx("sound-choices")}>
        <Tip text="Play the range backwards">
          <button
            type="button"
            className={cx(reverse.shown ? "sound-toggle on" : "sound-toggle")}
            aria-pressed={reverse.shown}
            aria-label={`Reverse pad ${number}`}
            onClick={() => {
              const value = !reverse.current();
              reverse.hold(value);
              sendShape({ reverse: value });
            }}
          >
            Reverse
          </button>
        </Tip>
        <ShapeChoice
          label="Choke group"
          ariaLabel={`Pad ${number} choke group`}
          value={pad.chokeGroup}
          values={chokeGroups}
          text={chokeText}
          choose={(chokeGroup) => sendShape({ chokeGroup })}
        />
        <ShapeChoice
          label="Output"
          ariaLabel={`Pad ${number} output`}
          value={pad.output}
          values={outputs}
          text={outputText}
          choose={(output) => sendShape({ output })}
        />
      </div>
    </div>
  );
}

// The four knobs: the pad's field each shows and how its value reads. Tune and decay are host parameters (moved
// with a host gesture); attack and velocity go in the pad's shape command.
type KnobRow = { label: string; text(value: number): string } & (
  | { host: true; control: "tune" | "decay"; field: "tune" | "decayMs" }
  | { host: false; control: "attackMs" | "velocity"; field: "attackMs" | "velocity" }
);
const knobs: KnobRow[] = [
  { host: true, control: "tune", label: "Tune", field: "tune", text: tuneText },
  { host: false, control: "attackMs", label: "Attack", field: "attackMs", text: attackText },
  { host: true, control: "decay", label: "Decay", field: "decayMs", text: decayText },
  { host: false, control: "velocity", label: "Velocity", field: "velocity", text: velocityText },
];

function ShapeChoice(props: {
  label: string;
  ariaLabel: string;
  value: number;
  values: readonly number[];
  text(value: number): string;
  choose(value: number): void;
}) {
  return (
    <label className={cx("field")}>
      <span>{props.label}</span>
      <Select
        name={props.ariaLabel}
        value={props.value}
        choices={props.values.map((value) => ({ value, label: props.text(value) }))}
        onChange={props.choose}
      />
    </label>
  );
}

// Defaults the double-click restores.
const resetValues: Record<ShapeControl, number> = { tune: 0, decay: 0, attackMs: 0, velocity: 1 };

function ShapeKnob(props: {
  index: number;
  control: ShapeControl;
  label: string;
  value: number;
  text(value: number): string;
  start(): void;
  send(value: number): void;
  end(): void;
}) {
  const { control } = props;
  const knob = useValueControl({
    control,
    value: props.value,
    resetValue: resetValues[control],
    drag: (current, up, right, fine) => shapeDrag(control, current, up, right, fine),
    start: props.start,
    send: props.send,
    end: props.end,
  });
  const [low, high] = ranges[control];
  const position = control === "decay" ? decayToPosition(knob.shown) : (knob.shown - low) / (high - low);
  const angle = -135 + 270 * position;
  const text = props.text(knob.shown);
  const accent = padAccent(props.index);
  return (
    <div className={cx("sound-knob")} style={{ "--accent": accent } as CSSProperties}>
      <Tip text={`${props.label}: ${text}`}>
        <div
          className={cx("knob")}
          role="slider"
          tabIndex={0}
          aria-label={`Pad ${props.index + 1} ${props.label.toLowerCase()}`}
          aria-valuemin={low}
          aria-valuemax={high}
          aria-valuenow={knob.shown}
          aria-valuetext={text}
          {...knob.props}
        >
          <KnobArt
            angle={angle}
            origin={control === "tune" ? 0 : -135}
            accent={accent}
            size={38}
            active={knob.dragging}
          />
        </div>
      </Tip>
      <span className={cx("sound-caption")}>{props.label}</span>
      <span className={cx("sound-value")}>{text}</span>
    </div>
  );
}
