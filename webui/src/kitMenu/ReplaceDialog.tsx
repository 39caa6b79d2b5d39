import { ConfirmDialog } from "../ui/ConfirmDialog";

export function ReplaceDialog(props: { open: boolean; onCancel(): void; onReplace(): void }) {
  return (
    <ConfirmDialog
      open={props.open}
      alert
      title="Replace current kit?"
      confirmLabel="Replace"
      onCancel={props.onCancel}
      onConfirm={props.onReplace}
    >
      Unsaved changes and pending generation results will be discarded. Save a preset first if you want to keep this
      kit.
    </ConfirmDialog>
  );
}
