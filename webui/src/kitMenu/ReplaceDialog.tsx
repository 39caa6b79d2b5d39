import type { KitReplacement } from "../bridge/commands";
import { ConfirmDialog } from "../ui/ConfirmDialog";

// Asks before a kit command replaces a kit with changes or pending work; the command goes again, confirmed.
export function KitReplacementDialog(props: {
  pending: KitReplacement | null;
  onCancel(): void;
  onConfirmed(command: KitReplacement): void;
}) {
  const { pending } = props;
  return (
    <ConfirmDialog
      open={pending !== null}
      alert
      title="Replace current kit?"
      confirmLabel="Replace"
      onCancel={props.onCancel}
      onConfirm={() => {
        if (pending !== null) props.onConfirmed({ ...pending, confirmed: true });
      }}
    >
      Unsaved changes and pending generation results will be discarded. Save a preset first if you want to keep this
      kit.
    </ConfirmDialog>
  );
}
