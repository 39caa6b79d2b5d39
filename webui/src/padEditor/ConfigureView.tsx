// The pad editor's Configure view: the sample's title, MIDI note and voice mode, and clearing the pad.

import { Trash2 } from "lucide-react";
import { maxTitleLength } from "../bridge/limits";
import { allNotes, noteName } from "../midi/notes";
import type { Editable } from "./editable";
import type { Derived } from "./rules";
import { Button } from "../ui/Button";
import { classes } from "../ui/classes";
import styles from "./padEditor.module.css";

const cx = classes(styles);

export function ConfigureView(props: {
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
        <select value={copy.note} onChange={(event) => onChange({ ...copy, note: Number(event.target.value) })}>
          {allNotes.map((note) => (
            <option key={note} value={note}>
              {`${noteName(note)} (${note})`}
            </option>
          ))}
        </select>
      </label>
      <label className={cx("field")}>
        <span>Voice mode</span>
        <select
          value={copy.monophonic ? "mono" : "poly"}
          onChange={(event) => onChange({ ...copy, monophonic: event.target.value === "mono" })}
        >
          <option value="poly">Polyphonic</option>
          <option value="mono">Monophonic</option>
        </select>
      </label>
      <div className={cx("pad-actions")}>
        {d.populated ? (
          <Button
            variant="icon"
            framed
            className={cx("danger")}
            aria-label="Clear pad"
            title="Clear pad"
            disabled={d.clearingBlocked}
            onClick={props.onClear}
          >
            <Trash2 size={16} aria-hidden />
          </Button>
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
