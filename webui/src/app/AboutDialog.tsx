import * as Dialog from "@radix-ui/react-dialog";
import { X } from "lucide-react";
import { useShell } from "../bridge/shell";
import type { EditorState } from "../bridge/schema";
import { Logo } from "../ui/Logo";
import { Button } from "../ui/Button";
import { classes } from "../ui/classes";
import dialog from "../ui/dialog.module.css";
import common from "../ui/common.module.css";
import styles from "./AboutDialog.module.css";

const cx = classes(dialog, common, styles);

export function AboutDialog(props: { state: EditorState; open: boolean; onOpenChange(open: boolean): void }) {
  const { send } = useShell();
  const { updates } = props.state;
  const known = updates.version !== "";
  const close = () => props.onOpenChange(false);
  return (
    <Dialog.Root open={props.open} onOpenChange={props.onOpenChange}>
      <Dialog.Portal>
        <Dialog.Overlay className={cx("dialog-overlay")} />
        <Dialog.Content className={cx("dialog about")} aria-describedby={undefined}>
          <Dialog.Close asChild>
            <Button variant="icon" className={cx("dialog-close")} aria-label="Close">
              <X size={18} aria-hidden="true" />
            </Button>
          </Dialog.Close>
          <Dialog.Title className={cx("visually-hidden")}>About Velto! Rivo</Dialog.Title>
          <Logo height={44} />
          <p className={cx("about-version")}>Version {props.state.appVersion}</p>
          <button
            type="button"
            className={cx("link")}
            onClick={() => {
              void send({ type: "openDocumentation" });
              close();
            }}
          >
            Documentation
          </button>
          <div className={cx("update-area")}>
            {known && (
              <>
                <p className={cx("update-version")}>Latest version: {updates.version}</p>
                {updates.requirements !== "" && <p className={cx("hint")}>{updates.requirements}</p>}
              </>
            )}
            {!known && updates.checked && <p className={cx("hint")}>You’re up to date.</p>}
            {updates.error !== "" && (
              <p className={cx("inline-error")} role="alert">
                {updates.error}
              </p>
            )}
            <div className={cx("row center")}>
              <Button disabled={updates.checking} onClick={() => void send({ type: "checkForUpdates" })}>
                {updates.checking ? "Checking for updates…" : "Check for updates"}
              </Button>
              {known && (
                <>
                  <Button onClick={() => void send({ type: "openUpdateNotes" })}>Release notes</Button>
                  <Button variant="primary" onClick={() => void send({ type: "openUpdateDownload" })}>
                    Download update
                  </Button>
                </>
              )}
            </div>
            {known && (
              <p className={cx("hint")}>
                Save your work and quit your DAW and standalone app before running the installer.
              </p>
            )}
          </div>
          <footer className={cx("about-footer")}>
            <p>Made by Tolvimar.</p>
            <p>Sample generation powered by Stability AI.</p>
            <button
              type="button"
              className={cx("link")}
              onClick={() => {
                void send({ type: "openThirdPartyLicenses" });
                close();
              }}
            >
              Third-party licenses
            </button>
          </footer>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
