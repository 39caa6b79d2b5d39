// The instrument once its first state arrived: the main view, the side panels and dialogs, and the tour, with
// the shell (command sender, notifications, tour step) offered to everything inside.

import { useEffect, useMemo, useRef, useState } from "react";
import type { Notification } from "../bridge/shell";
import type { Command, KitReplacement } from "../bridge/commands";
import * as native from "../bridge/native";
import type { EditorState } from "../bridge/schema";
import { KitReplacementDialog } from "../kitMenu/ReplaceDialog";
import { SavePanel } from "../kitMenu/SavePanel";
import { Toolbar } from "../kitMenu/Toolbar";
import { MidiDialog } from "../midi/MidiDialog";
import { MixerView } from "../mixer/MixerView";
import { PadEditorPanel } from "../padEditor/PadEditorPanel";
import { PadsView } from "../pads/PadsView";
import { DropOverlay } from "../drops/DropOverlay";
import { useFileDrops } from "../drops/useFileDrops";
import { SampleBrowser } from "../sampleBrowser/SampleBrowser";
import { SettingsPanel } from "../settings/SettingsPanel";
import { endEvent } from "../tour/steps";
import { Tour } from "../tour/Tour";
import { useTour, useTourClaim } from "../tour/useTour";
import { SidePanel } from "../ui/SidePanel";
import { TipProvider } from "../ui/Tip";
import { AboutDialog } from "./AboutDialog";
import { Header } from "./Header";
import { PadEditorHost } from "./PadEditorHost";
import { ShellContext } from "../bridge/shell";
import type { NotificationType, Shell } from "../bridge/shell";
import { instrumentIdle, replacementNeedsConfirmation } from "./stateRules";
import { usePanels } from "./usePanels";
import { classes } from "../ui/classes";
import styles from "./Instrument.module.css";

const cx = classes(styles);

export interface InstrumentProps {
  state: EditorState;
  notification: Notification | null;
  commandError: string;
  send: (command: Command) => Promise<boolean>;
  notify: (status: string, statusType: NotificationType) => void;
}

type View = "pads" | "mixer" | "samples";

export function Instrument({ state, notification, commandError, send, notify }: InstrumentProps) {
  const [aboutOpen, setAboutOpen] = useState(false);
  const [mixerShown, setMixerShown] = useState(false);
  const [mixerBuilt, setMixerBuilt] = useState(false);
  const [samplesShown, setSamplesShown] = useState(false);
  const [pendingReplacement, setPendingReplacement] = useState<KitReplacement | null>(null);
  const [kitMenuOpen, setKitMenuOpen] = useState(false);
  // The MIDI dialog with its on-screen keyboard, opened from the pad editor over it: the editor stays open.
  const [keyboardOverPad, setKeyboardOverPad] = useState(false);
  const keyboardOpener = useRef<Element | null>(null);
  const { panel, showPanel, padPanel } = usePanels(state, aboutOpen);
  const tour = useTour({
    send,
    showPanel: (wanted) =>
      showPanel(wanted === "settings" ? { kind: "settings" } : wanted === "padEditor" ? padPanel(0, true) : null),
    onStart: () => {
      setMixerShown(false);
      setSamplesShown(false);
      setAboutOpen(false);
    },
  });

  useEffect(() => {
    native.editorReady().catch(() => {});
  }, []);

  const openSettings = () => {
    showPanel({ kind: "settings" });
    void send({ type: "refreshGenerationSettings" });
    tour.action("settingsOpened");
  };

  const openSave = (saveAs: boolean) => {
    tour.action("savePanelOpened");
    showPanel({ kind: "save", saveAs });
  };

  const openPad = (index: number, generate = false) => {
    showPanel(padPanel(index, generate));
    if (index === 0) tour.action("padEditorOpened");
  };
  // A file or a saved sample waiting as the pad's candidate opens the editor on the view that plays and saves
  // it.
  const openCandidate = (index: number) => openPad(index, true);

  const fileDragOver = useFileDrops({ send, openPad: openCandidate });

  // In the tour's settings and pad editor steps, closing the panel is the step's own action.
  const closePanel = () => {
    const step = tour.current.current;
    if (step !== null && (step === 1 || step === 3)) {
      tour.action("panelClosed");
      showPanel(null);
      return;
    }
    if (panel?.kind === "midi") void send({ type: "learn", index: -1 });
    showPanel(null);
  };
  const openKeyboardOverPad = () => {
    keyboardOpener.current = document.activeElement;
    setKeyboardOverPad(true);
  };
  const closeKeyboardOverPad = () => {
    void send({ type: "learn", index: -1 });
    setKeyboardOverPad(false);
  };
  useEffect(() => {
    if (panel?.kind !== "pad") setKeyboardOverPad(false);
  }, [panel]);
  // Focus goes back to the editor's keyboard button once the dialog, which holds the focus until then, is gone.
  useEffect(() => {
    if (keyboardOverPad) return;
    const opener = keyboardOpener.current;
    keyboardOpener.current = null;
    if (opener instanceof HTMLElement && opener.isConnected) opener.focus();
  }, [keyboardOverPad]);

  const replaceKit = (command: KitReplacement) => {
    if (replacementNeedsConfirmation(state)) setPendingReplacement(command);
    else void send(command);
  };

  const idle = instrumentIdle(state, {
    panelOpen: panel !== null,
    aboutOpen,
    samplesShown,
    kitMenuOpen,
    pendingReplacement: pendingReplacement !== null,
    tourRunning: tour.step !== null,
  });
  useTourClaim(idle, tour);

  const showMixer = mixerShown && !samplesShown;
  useEffect(() => {
    if (showMixer) setMixerBuilt(true);
  }, [showMixer]);

  const tourStep = tour.step;
  const shell: Shell = useMemo(
    () => ({ send, notify, commandError, tourStep }),
    [send, notify, commandError, tourStep],
  );
  const tourRunning = tourStep !== null;
  const view: View = samplesShown ? "samples" : mixerShown ? "mixer" : "pads";

  return (
    <ShellContext.Provider value={shell}>
      <TipProvider>
        <main className={cx("instrument")} data-view={view}>
          <Header
            state={state}
            notification={notification}
            panelOpen={panel !== null && panel.kind !== "midi"}
            mixerShown={mixerShown}
            samplesShown={samplesShown}
            onAbout={() => setAboutOpen(true)}
            onToggleView={() => {
              if (samplesShown) {
                setSamplesShown(false);
                setMixerShown(true);
              } else setMixerShown(!mixerShown);
            }}
            onToggleSamples={() => setSamplesShown(!samplesShown)}
            onMidi={() => showPanel({ kind: "midi" })}
            onSettings={openSettings}
          />
          <Toolbar
            state={state}
            onReplace={replaceKit}
            onSave={openSave}
            onSettings={openSettings}
            onMenuOpenChange={setKitMenuOpen}
          />
          <Content
            state={state}
            view={view}
            mixerBuilt={mixerBuilt}
            showMixer={showMixer}
            onSettings={openPad}
            onCandidate={openCandidate}
          />
        </main>

        <SidePanel
          open={panel?.kind === "settings"}
          title="Settings"
          description="Manage your account and preferences."
          tourTarget="settings-panel"
          floating={tourRunning}
          onClose={closePanel}
        >
          <SettingsPanel
            state={state}
            onReplayTour={() => {
              setSamplesShown(false);
              showPanel(null);
              tour.start(true);
            }}
          />
        </SidePanel>
        {panel?.kind === "save" && (
          <SavePanel state={state} saveAs={panel.saveAs} floating={tourRunning} onClose={closePanel} />
        )}
        {panel?.kind === "pad" && (
          <PadEditorHost key={panel.opening} floating={tourRunning} onDismiss={closePanel}>
            <PadEditorPanel
              state={state}
              pad={panel.index}
              {...(panel.generate ? { initialView: "generate" as const } : {})}
              onClose={closePanel}
              onKeyboard={openKeyboardOverPad}
              onSaved={() => {
                // A save finishes the panel; in the tour's generate step it also moves the tour on.
                tour.action("padSaved");
                showPanel(null);
              }}
            />
          </PadEditorHost>
        )}
        <MidiDialog
          state={state}
          open={panel?.kind === "midi" || (keyboardOverPad && panel?.kind === "pad")}
          onClose={panel?.kind === "midi" ? closePanel : closeKeyboardOverPad}
        />
        <DropOverlay over={fileDragOver} />
        <AboutDialog state={state} open={aboutOpen} onOpenChange={setAboutOpen} />
        <KitReplacementDialog
          pending={pendingReplacement}
          onCancel={() => setPendingReplacement(null)}
          onConfirmed={(command) => {
            setPendingReplacement(null);
            void send(command);
          }}
        />
        {tourStep !== null && (
          <Tour step={tourStep} onNext={tour.next} onBack={tour.back} onEnd={(reason) => tour.end(endEvent(reason))} />
        )}
      </TipProvider>
    </ShellContext.Provider>
  );
}

// The content area: the pads, or the sample browser; the mixer, once shown, stays built and is hidden instead.
function Content(props: {
  state: EditorState;
  view: View;
  mixerBuilt: boolean;
  showMixer: boolean;
  onSettings(index: number): void;
  onCandidate(index: number): void;
}) {
  const { state, view } = props;
  return (
    <div className={cx("content")}>
      {view === "samples" ? (
        <SampleBrowser state={state} onOpenPad={props.onCandidate} />
      ) : view === "pads" ? (
        <PadsView state={state} onSettings={props.onSettings} />
      ) : null}
      {props.mixerBuilt && <MixerView state={state} active={props.showMixer} onSettings={props.onSettings} />}
    </div>
  );
}
