// The page's one confirmation: a title, what will happen, Cancel and the action. While the action runs both
// buttons wait and the dialog stays open; a failure shows inside it.

import * as Dialog from "@radix-ui/react-dialog";
import type { ReactNode } from "react";
import { Button } from "./Button";
import { classes } from "./classes";
import dialog from "./dialog.module.css";
import common from "./common.module.css";

const cx = classes(dialog, common);

export interface ConfirmDialogProps {
  open: boolean;
  title: string;
  children: ReactNode;
  // The action button's label, and its label while the action runs.
  confirmLabel: string;
  // The other button's label ("Cancel" unless given).
  cancelLabel?: string;
  busyLabel?: string;
  busy?: boolean;
  error?: string;
  // An alert dialog interrupts (the kit about to be replaced); the others are plain dialogs.
  alert?: boolean;
  onConfirm(): void;
  onCancel(): void;
}

export function ConfirmDialog(props: ConfirmDialogProps) {
  const busy = props.busy === true;
  return (
    <Dialog.Root open={props.open} onOpenChange={(open) => !open && !busy && props.onCancel()}>
      <Dialog.Portal>
        <Dialog.Overlay className={cx("dialog-overlay")} />
        <Dialog.Content className={cx("dialog small")} {...(props.alert === true ? { role: "alertdialog" } : {})}>
          <Dialog.Title className={cx("dialog-title")}>{props.title}</Dialog.Title>
          <Dialog.Description className={cx("dialog-text")}>{props.children}</Dialog.Description>
          {props.error !== undefined && props.error !== "" && (
            <p className={cx("inline-error")} role="alert">
              {props.error}
            </p>
          )}
          <div className={cx("row end")}>
            <Button disabled={busy} onClick={props.onCancel}>
              {props.cancelLabel ?? "Cancel"}
            </Button>
            <Button variant="danger" disabled={busy} onClick={props.onConfirm}>
              {busy && props.busyLabel !== undefined ? props.busyLabel : props.confirmLabel}
            </Button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
