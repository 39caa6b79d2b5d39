// The drop target's hint while files from outside are dragged over the editor; the target itself is outlined.

import { classes } from "../ui/classes";
import styles from "./DropOverlay.module.css";

const cx = classes(styles);

export function DropOverlay(props: { over: boolean }) {
  if (!props.over) return null;
  return (
    <div className={cx("drop-hint")} role="status" data-testid="drop-hint">
      Drop audio files on a pad, or on the open pad editor
    </div>
  );
}
