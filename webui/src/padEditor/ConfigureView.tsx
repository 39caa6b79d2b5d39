// The pad editor's Configure view: the sample's title, MIDI note and voice mode, and clearing the pad.

import { Trash2 } from "lucide-react";
import { maxTitleLength } from "../bridge/limits";
import { noteName } from "../midi/notes";
import type { Editable } from "./editable";
import { notes } from "./editable";
import type { Derived } from "./rules";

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
    <div className="pad-view">
      <label className="field">
        <span>Sample title</span>
        <input
          type="text"
          maxLength={maxTitleLength}
          value={copy.title}
          onChange={(event) => onChange({ ...copy, title: event.target.value })}
        />
      </label>
      <label className="field">
        <span>MIDI note</span>
        <select value={copy.note} onChange={(event) => onChange({ ...copy, note: Number(event.target.value) })}>
          {notes.map((note) => (
            <option key={note} value={note}>
              {`${noteName(note)} (${note})`}
            </option>
          ))}
        </select>
      </label>
      <label className="field">
        <span>Voice mode</span>
        <select
          value={copy.monophonic ? "mono" : "poly"}
          onChange={(event) => onChange({ ...copy, monophonic: event.target.value === "mono" })}
        >
          <option value="poly">Polyphonic</option>
          <option value="mono">Monophonic</option>
        </select>
      </label>
      <div className="pad-actions">
        {d.populated ? (
          <button
            type="button"
            className="icon-button danger"
            aria-label="Clear pad"
            title="Clear pad"
            disabled={d.clearingBlocked}
            onClick={props.onClear}
          >
            <Trash2 size={16} aria-hidden />
          </button>
        ) : (
          <button type="button" disabled={props.running || d.saving} onClick={props.onBack}>
            Back
          </button>
        )}
        <button type="button" className="primary" disabled={d.saveConfigurationBlocked} onClick={props.onSave}>
          {props.saveLabel}
        </button>
      </div>
    </div>
  );
}
