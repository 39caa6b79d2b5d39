// The pad editor's Generate view: the take's waveform, the prompt, type and duration, and generating, cancelling,
// saving, accepting or discarding a take.

import type { ReactNode } from "react";
import { maxPromptLength } from "../bridge/limits";
import type { TrackType } from "../bridge/schema";
import type { Editable } from "./editable";
import { durations, trackTypes } from "./editable";
import type { Derived } from "./rules";
import { Button } from "../ui/Button";
import { Select } from "../ui/Select";
import { classes } from "../ui/classes";
import styles from "./padEditor.module.css";

const cx = classes(styles);

const typeChoices = trackTypes.map((type: TrackType) => ({ value: type, label: type }));
const durationChoices = durations.map((seconds) => ({
  value: seconds,
  label: seconds === 1 ? "1 second" : `${seconds} seconds`,
}));

export function GenerateView(props: {
  d: Derived;
  copy: Editable;
  running: boolean;
  waveform: ReactNode;
  saveLabel: string;
  onChange(copy: Editable): void;
  onLoadFile(): void;
  onCancel(): void;
  onDiscardTake(): void;
  onGenerate(): void;
  onSave(): void;
  onAccept(): void;
}) {
  const { d, copy, onChange } = props;
  return (
    <div className={cx("pad-view")}>
      {props.waveform}
      <label className={cx("field")}>
        <span>Prompt</span>
        <textarea
          maxLength={maxPromptLength}
          rows={4}
          placeholder="Describe the sample you want to hear"
          value={copy.prompt}
          disabled={d.settingsLocked}
          onChange={(event) => onChange({ ...copy, prompt: event.target.value })}
        />
      </label>
      <div className={cx("field-row")}>
        <label className={cx("field")}>
          <span>Sample type</span>
          <Select
            name="Sample type"
            value={copy.trackType}
            choices={typeChoices}
            disabled={d.settingsLocked}
            onChange={(trackType) => onChange({ ...copy, trackType })}
          />
        </label>
        <label className={cx("field")}>
          <span>Duration</span>
          <Select
            name="Duration"
            value={copy.seconds}
            choices={durationChoices}
            disabled={d.settingsLocked}
            onChange={(seconds) => onChange({ ...copy, seconds })}
          />
        </label>
      </div>
      <div className={cx("pad-actions")}>
        {d.resumableHere && (
          <Button disabled={props.running} onClick={props.onCancel}>
            Cancel
          </Button>
        )}
        <Button disabled={d.loadFileDisabled} onClick={props.onLoadFile}>
          Load audio file…
        </Button>
        <Button
          variant={d.generateAction === "generate" ? "action" : "default"}
          disabled={d.generateDisabled}
          onClick={props.onGenerate}
        >
          {d.generateLabel}
        </Button>
        {d.taken && d.draft?.sourceFile === "" && d.draft.saved === false && (
          // A take stays with its pad until the producer lets it go here; closing the panel keeps it.
          <Button disabled={props.running || d.saving} onClick={props.onDiscardTake}>
            Discard take
          </Button>
        )}
        {d.populated && d.taken && (
          <Button variant="action" disabled={d.acceptBlocked} onClick={props.onSave}>
            {props.saveLabel}
          </Button>
        )}
        {!d.populated && d.currentTake && (
          <Button variant="action" disabled={d.acceptBlocked} onClick={props.onAccept}>
            Accept &amp; Continue
          </Button>
        )}
      </div>
    </div>
  );
}
