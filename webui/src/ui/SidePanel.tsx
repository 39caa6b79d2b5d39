// The panel that slides in from the right (settings, save, pad editor). Outside clicks never close it; while the
// tour runs it is a floating, non-modal card that Escape does not close.

import * as Dialog from "@radix-ui/react-dialog";
import { X } from "lucide-react";
import type { ReactNode } from "react";

interface SidePanelProps {
  open: boolean;
  title: string;
  description?: string;
  // Hides the panel's own heading and close button (the content brings its own).
  bare?: boolean;
  tourTarget?: string;
  floating: boolean;
  onClose(): void;
  children: ReactNode;
}

export function SidePanel(props: SidePanelProps) {
  return (
    <Dialog.Root open={props.open} modal={!props.floating} onOpenChange={(open) => !open && props.onClose()}>
      <Dialog.Portal>
        {!props.floating && <Dialog.Overlay className="panel-overlay" />}
        <Dialog.Content
          className={props.floating ? "side-panel floating" : "side-panel"}
          data-tour={props.tourTarget}
          onInteractOutside={(event) => event.preventDefault()}
          onEscapeKeyDown={(event) => {
            if (props.floating) event.preventDefault();
          }}
          // The shell gives focus back to what had it before the panel opened.
          onCloseAutoFocus={(event) => event.preventDefault()}
          {...(props.description === undefined ? { "aria-describedby": undefined } : {})}
        >
          {props.bare ? (
            <Dialog.Title className="visually-hidden">{props.title}</Dialog.Title>
          ) : (
            <div className="panel-head">
              <div>
                <Dialog.Title className="panel-title">{props.title}</Dialog.Title>
                {props.description !== undefined && (
                  <Dialog.Description className="panel-description">{props.description}</Dialog.Description>
                )}
              </div>
              <Dialog.Close className="icon-button" aria-label="Close">
                <X size={18} aria-hidden="true" />
              </Dialog.Close>
            </div>
          )}
          <div className="panel-body">{props.children}</div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
