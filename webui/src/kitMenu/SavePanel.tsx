import { useState } from "react";
import { useShell } from "../bridge/shell";
import type { EditorState } from "../bridge/schema";
import { SidePanel } from "../ui/SidePanel";
import { maxDescriptionLength, maxTitleLength } from "../bridge/limits";
import { Button } from "../ui/Button";
import { classes } from "../ui/classes";
import common from "../ui/common.module.css";
import styles from "./SavePanel.module.css";

const cx = classes(common, styles);

export function SavePanel(props: { state: EditorState; saveAs: boolean; floating: boolean; onClose(): void }) {
  const { state } = props;
  const { send } = useShell();
  // Taken from the kit when the panel opens.
  const [title, setTitle] = useState(state.title);
  const [description, setDescription] = useState(state.description);
  const updating = state.hasPreset && !props.saveAs;
  const blank = title.trim() === "";
  const save = (saveAs: boolean) => void send({ type: "savePreset", title, description, saveAs });
  return (
    <SidePanel
      open
      title={updating ? "Update Kit Preset" : "Save a Kit Preset"}
      description={
        updating ? "Update this preset with the current pads" : "Create a preset using the current pads for use later"
      }
      floating={props.floating}
      onClose={props.onClose}
    >
      <form
        className={cx("save-form")}
        onSubmit={(event) => {
          event.preventDefault();
          if (!blank) save(!updating);
        }}
      >
        <label className={cx("field")}>
          <span>Kit title</span>
          <input value={title} required maxLength={maxTitleLength} onChange={(event) => setTitle(event.target.value)} />
        </label>
        <label className={cx("field")}>
          <span>Description</span>
          <textarea
            value={description}
            maxLength={maxDescriptionLength}
            rows={6}
            onChange={(event) => setDescription(event.target.value)}
          />
        </label>
        <div className={cx("row end")}>
          {updating && (
            <Button disabled={blank} onClick={() => save(true)}>
              Save New
            </Button>
          )}
          <Button type="submit" variant="primary" disabled={blank}>
            Save
          </Button>
        </div>
      </form>
    </SidePanel>
  );
}
