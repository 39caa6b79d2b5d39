import * as Dialog from "@radix-ui/react-dialog";
import { X } from "lucide-react";
import { useShell } from "./shell";
import type { EditorState } from "../bridge/schema";
import { Logo } from "../ui/Logo";

export function AboutDialog(props: { state: EditorState; open: boolean; onOpenChange(open: boolean): void }) {
  const { send } = useShell();
  const { updates } = props.state;
  const known = updates.version !== "";
  const close = () => props.onOpenChange(false);
  return (
    <Dialog.Root open={props.open} onOpenChange={props.onOpenChange}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-overlay" />
        <Dialog.Content className="dialog about" aria-describedby={undefined}>
          <Dialog.Close className="icon-button dialog-close" aria-label="Close">
            <X size={18} aria-hidden="true" />
          </Dialog.Close>
          <Dialog.Title className="visually-hidden">About Velto! Rivo</Dialog.Title>
          <Logo height={44} />
          <p className="about-version">Version {props.state.appVersion}</p>
          <button
            type="button"
            className="link"
            onClick={() => {
              void send({ type: "openDocumentation" });
              close();
            }}
          >
            Documentation
          </button>
          <div className="update-area">
            {known && (
              <>
                <p className="update-version">Latest version: {updates.version}</p>
                {updates.requirements !== "" && <p className="hint">{updates.requirements}</p>}
              </>
            )}
            {!known && updates.checked && <p className="hint">You’re up to date.</p>}
            {updates.error !== "" && (
              <p className="inline-error" role="alert">
                {updates.error}
              </p>
            )}
            <div className="row center">
              <button
                type="button"
                className="button"
                disabled={updates.checking}
                onClick={() => void send({ type: "checkForUpdates" })}
              >
                {updates.checking ? "Checking for updates…" : "Check for updates"}
              </button>
              {known && (
                <>
                  <button type="button" className="button" onClick={() => void send({ type: "openUpdateNotes" })}>
                    Release notes
                  </button>
                  <button
                    type="button"
                    className="button primary"
                    onClick={() => void send({ type: "openUpdateDownload" })}
                  >
                    Download update
                  </button>
                </>
              )}
            </div>
            {known && (
              <p className="hint">Save your work and quit your DAW and standalone app before running the installer.</p>
            )}
          </div>
          <footer className="about-footer">
            <p>Made by Tolvimar.</p>
            <p>Sample generation powered by Stability AI.</p>
            <button
              type="button"
              className="link"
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
