// The panel that slides in from the right (settings, save, pad editor). Outside clicks never close it; while the
// tour runs it is a floating, non-modal card that Escape does not close.

import * as Dialog from "@radix-ui/react-dialog";
import type { ReactNode } from "react";
import { classes } from "./classes";
import dialog from "./dialog.module.css";
import common from "./common.module.css";
import { PanelHead } from "./PanelHead";

const cx = classes(dialog, common);

interface SidePanelProps {
  open: boolean;
  title: string;
  description?: string;
  // Hides the panel's own heading and close button (the content brings its own).
  bare?: boolean;
  tourTarget?: string;
  // Wider on large editors (the pad editor's waveform).
  wide?: boolean;
  floating: boolean;
  onClose(): void;
  children: ReactNode;
}

export function SidePanel(props: SidePanelProps) {
  return (
    <Dialog.Root open={props.open} modal={!props.floating} onOpenChange={(open) => !open && props.onClose()}>
      <Dialog.Portal>
        {!props.floating && <Dialog.Overlay className={cx("panel-overlay")} />}
        <Dialog.Content
          className={cx("side-panel", props.floating && "floating", props.wide === true && "wide")}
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
            <Dialog.Title className={cx("visually-hidden")}>{props.title}</Dialog.Title>
          ) : (
            <PanelHead title={props.title} description={props.description} />
          )}
          <div className={cx("panel-body")}>{props.children}</div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
