// The page's one confirmation: a title, what will happen, Cancel and the action. While the action runs both
// buttons wait and the dialog stays open; a failure shows inside it.

import * as Dialog from "@radix-ui/react-dialog";
import type { ReactNode } from "react";

export interface ConfirmDialogProps {
  open: boolean;
  title: string;
  children: ReactNode;
  // The action button's label, and its label while the action runs.
  confirmLabel: string;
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
        <Dialog.Overlay className="dialog-overlay" />
        <Dialog.Content className="dialog small" {...(props.alert === true ? { role: "alertdialog" } : {})}>
          <Dialog.Title className="dialog-title">{props.title}</Dialog.Title>
          <Dialog.Description className="dialog-text">{props.children}</Dialog.Description>
          {props.error !== undefined && props.error !== "" && (
            <p className="inline-error" role="alert">
              {props.error}
            </p>
          )}
          <div className="row end">
            <button type="button" className="button" disabled={busy} onClick={props.onCancel}>
              Cancel
            </button>
            <button type="button" className="button danger" disabled={busy} onClick={props.onConfirm}>
              {busy && props.busyLabel !== undefined ? props.busyLabel : props.confirmLabel}
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
