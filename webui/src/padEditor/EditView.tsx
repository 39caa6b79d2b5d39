// The pad editor's Edit view: the saved sample's waveform with its trim handles, and saving the trim.

import type { ReactNode } from "react";
import { Button } from "../ui/Button";
import { classes } from "../ui/classes";
import styles from "./padEditor.module.css";

const cx = classes(styles);

export function EditView(props: { waveform: ReactNode; saveBlocked: boolean; saveLabel: string; onSave(): void }) {
  return (
    <div className={cx("pad-view")}>
      {props.waveform}
      <div className={cx("pad-actions")}>
        <Button variant="action" disabled={props.saveBlocked} onClick={props.onSave}>
          {props.saveLabel}
        </Button>
      </div>
    </div>
  );
}
