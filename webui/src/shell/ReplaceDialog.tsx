import * as Dialog from "@radix-ui/react-dialog";

export function ReplaceDialog(props: { open: boolean; onCancel(): void; onReplace(): void }) {
  return (
    <Dialog.Root open={props.open} onOpenChange={(open) => !open && props.onCancel()}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-overlay" />
        <Dialog.Content className="dialog small" role="alertdialog">
          <Dialog.Title className="dialog-title">Replace current kit?</Dialog.Title>
          <Dialog.Description className="dialog-text">
            Unsaved changes and pending generation results will be discarded. Save a preset first if you want to keep
            this kit.
          </Dialog.Description>
          <div className="row end">
            <button type="button" className="button" onClick={props.onCancel}>
              Cancel
            </button>
            <button type="button" className="button danger" onClick={props.onReplace}>
              Replace
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
