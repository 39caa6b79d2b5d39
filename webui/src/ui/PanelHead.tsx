// The heading of a side panel or a dialog: its title, what it is for, and its close button.

import * as Dialog from "@radix-ui/react-dialog";
import { X } from "lucide-react";
import { Button } from "./Button";
import { classes } from "./classes";
import dialog from "./dialog.module.css";

const cx = classes(dialog);

export function PanelHead(props: { title: string; description?: string | undefined }) {
  return (
    <div className={cx("panel-head")}>
      <div>
        <Dialog.Title className={cx("panel-title")}>{props.title}</Dialog.Title>
        {props.description !== undefined && (
          <Dialog.Description className={cx("panel-description")}>{props.description}</Dialog.Description>
        )}
      </div>
      <Dialog.Close asChild>
        <Button variant="icon" aria-label="Close">
          <X size={18} aria-hidden="true" />
        </Button>
      </Dialog.Close>
    </div>
  );
}
