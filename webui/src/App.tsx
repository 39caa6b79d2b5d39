import { Component, useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { ReactNode } from "react";
import { ShellContext, sendCommand } from "./app/shell";
import type { Command, NotificationType, Shell } from "./app/shell";
import { publishMeters } from "./bridge/meters";
import * as native from "./bridge/native";
import { PadEditorPanel } from "./padEditor/PadEditorPanel";
import { SampleBrowser } from "./sampleBrowser/SampleBrowser";
import { AboutDialog } from "./app/AboutDialog";
import { Header } from "./app/Header";
import { MidiDialog } from "./midi/MidiDialog";
import { MixerView } from "./mixer/MixerView";
import { PadEditorHost } from "./app/PadEditorHost";
import { PadsView } from "./pads/PadsView";
import { ReplaceDialog } from "./kitMenu/ReplaceDialog";
import { SavePanel } from "./kitMenu/SavePanel";
import { SettingsPanel } from "./settings/SettingsPanel";
import { SidePanel } from "./ui/SidePanel";
import { Toolbar } from "./kitMenu/Toolbar";
import { TipProvider } from "./ui/Tip";
import { Tour } from "./tour/Tour";
import { instrumentIdle, replacementNeedsConfirmation, stateNotices } from "./app/stateRules";
import { endEvent, stepAfterAction, stepAfterBack, stepAfterNext, tourSteps } from "./tour/steps";
import type { TourAction, TourEnd } from "./tour/steps";
import type { KitReplacement } from "./bridge/commands";
import type { EditorState } from "./bridge/schema";
import { parseMeters, parseState } from "./bridge/schema";
import { usePageHidden } from "./app/visibility";

export type Panel =
  | { kind: "settings" }
  | { kind: "save"; saveAs: boolean }
  | { kind: "pad"; index: number; opening: number; generate: boolean }
  | { kind: "midi" }
  | null;

export interface Notification {
  status: string;
  statusType: NotificationType;
  revision: number;
}

const notificationMs = 6000;
const loadFailure = "Could not load the instrument interface. Close and reopen the editor.";

// Tests read how far the page got from <body data-velto-state>: "loading" until the first state has rendered,
// then "ready"; "failed" when the first state could not be fetched.
function markPhase(kind: "loading" | "ready" | "failed"): void {
  document.body.dataset.veltoState = kind;
}

export default function App() {
  const [state, setState] = useState<EditorState | null>(null);
  const [failed, setFailed] = useState(false);
  const [notification, setNotification] = useState<Notification | null>(null);
  const [commandError, setCommandError] = useState("");
  const previous = useRef<EditorState | null>(null);
  const revision = useRef(0);
  const hidden = usePageHidden();
  // What is left of the shown notification's time; it runs only while the page is shown.
  const remaining = useRef({ revision: -1, ms: notificationMs });

  const notify = useCallback((status: string, statusType: NotificationType) => {
    revision.current += 1;
    setNotification(status === "" ? null : { status, statusType, revision: revision.current });
  }, []);

  // Every notification but "loading" goes after six seconds shown; a newer one replaces it and its timer.
  useEffect(() => {
    if (notification === null || notification.statusType === "loading") return;
    if (remaining.current.revision !== notification.revision)
      remaining.current = { revision: notification.revision, ms: notificationMs };
    if (hidden) return;
    const started = Date.now();
    const timer = window.setTimeout(() => setNotification(null), remaining.current.ms);
    return () => {
      window.clearTimeout(timer);
      remaining.current.ms -= Date.now() - started;
    };
  }, [notification, hidden]);

  // The stylesheet pauses every animation while this is set.
  useEffect(() => {
    document.documentElement.toggleAttribute("data-page-hidden", hidden);
  }, [hidden]);

  const applyState = useCallback(
    (value: unknown) => {
      const next = parseState(value);
      if (next === null) {
        if (previous.current === null) setFailed(true);
        else notify(native.invalidResponseMessage, "error");
        return;
      }
      for (const notice of stateNotices(previous.current, next)) notify(notice.status, notice.statusType);
      previous.current = next;
      setState(next);
    },
    [notify],
  );

  useEffect(() => {
    let alive = true;
    let metersBroken = false;
    // Subscribe first so that no state sent after getState's answer is missed.
    const stopState = native.subscribe("state", (value) => {
      if (alive) applyState(value);
    });
    const stopMeters = native.subscribe("meters", (value) => {
      const meters = parseMeters(value);
      if (meters !== null) {
        metersBroken = false;
        publishMeters(meters);
      } else if (!metersBroken && alive) {
        // Reported once per broken run, not thirty times a second.
        metersBroken = true;
        notify(native.invalidResponseMessage, "error");
      }
    });
    native.getState().then(
      (value) => {
        if (alive && previous.current === null) applyState(value);
      },
      () => {
        if (alive && previous.current === null) setFailed(true);
      },
    );
    return () => {
      alive = false;
      stopState();
      stopMeters();
    };
  }, [applyState, notify]);

  const phase = state !== null ? "ready" : failed ? "failed" : "loading";
  useEffect(() => markPhase(phase), [phase]);

  const shellBase = useMemo(
    () => ({
      send: (command: Command) => sendCommand(command, { setCommandError, notify }),
      notify,
    }),
    [notify],
  );

  if (state === null) return <LoadingScreen failed={failed} />;
  return (
    <InstrumentBoundary state={state}>
      <Instrument
        state={state}
        previous={previous}
        notification={notification}
        commandError={commandError}
        send={shellBase.send}
        notify={notify}
      />
    </InstrumentBoundary>
  );
}

// Whatever a state makes the views trip over, the page says so instead of going blank, and draws again with the
// next state.
class InstrumentBoundary extends Component<{ state: EditorState; children: ReactNode }, { failed: boolean }> {
  override state = { failed: false };

  static getDerivedStateFromError() {
    return { failed: true };
  }

  override componentDidUpdate(previous: { state: EditorState }) {
    if (this.state.failed && previous.state !== this.props.state) this.setState({ failed: false });
  }

  override render() {
    if (this.state.failed)
      return (
        <main className="loading">
          <p role="alert">{native.invalidResponseMessage}</p>
        </main>
      );
    return this.props.children;
  }
}

function LoadingScreen({ failed }: { failed: boolean }) {
  return (
    <main className="loading" aria-busy={!failed}>
      {failed ? (
        <p role="alert">{loadFailure}</p>
      ) : (
        <>
          <div className="spinner" aria-hidden="true" />
          <p role="status">Loading Velto! Rivo...</p>
        </>
      )}
    </main>
  );
}

interface InstrumentProps {
  state: EditorState;
  previous: React.MutableRefObject<EditorState | null>;
  notification: Notification | null;
  commandError: string;
  send: (command: Command) => Promise<boolean>;
  notify: (status: string, statusType: NotificationType) => void;
}

function Instrument({ state, notification, commandError, send, notify }: InstrumentProps) {
  const [panel, setPanel] = useState<Panel>(null);
  const [aboutOpen, setAboutOpen] = useState(false);
  const [mixerShown, setMixerShown] = useState(false);
  const [mixerBuilt, setMixerBuilt] = useState(false);
  const [samplesShown, setSamplesShown] = useState(false);
  const [pendingReplacement, setPendingReplacement] = useState<KitReplacement | null>(null);
  const [kitMenuOpen, setKitMenuOpen] = useState(false);
  const [tourStep, setTourStepState] = useState<number | null>(null);
  const tourStepRef = useRef<number | null>(null);
  const tourReplay = useRef(false);
  const tourClaimed = useRef(false);
  const openings = useRef(0);
  const lastSaveId = useRef(state.presetSaveId);
  const returnFocus = useRef<Element | null>(null);

  const setTourStep = (step: number | null) => {
    tourStepRef.current = step;
    setTourStepState(step);
  };

  useEffect(() => {
    native.editorReady().catch(() => {});
  }, []);

  // Panels remember the focused element and give focus back when they close.
  const showPanel = useCallback((next: Panel) => {
    setPanel((current) => {
      if (current === null && next !== null) returnFocus.current = document.activeElement;
      return next;
    });
  }, []);

  useEffect(() => {
    if (panel !== null || aboutOpen) return;
    const element = returnFocus.current;
    returnFocus.current = null;
    if (element instanceof HTMLElement && element.isConnected) element.focus();
  }, [panel, aboutOpen]);

  // The save panel closes itself once a save finished.
  useEffect(() => {
    if (lastSaveId.current === state.presetSaveId) return;
    lastSaveId.current = state.presetSaveId;
    setPanel((current) => (current?.kind === "save" ? null : current));
  }, [state.presetSaveId]);

  const padPanel = (index: number, generate: boolean): Panel => ({
    kind: "pad",
    index,
    opening: ++openings.current,
    generate,
  });

  // Moves the tour to a step and shows the panel that step uses.
  const goToStep = (step: number) => {
    setTourStep(step);
    const wanted = tourSteps[step]?.panel ?? null;
    if (wanted === "settings") {
      showPanel({ kind: "settings" });
      void send({ type: "refreshGenerationSettings" });
    } else if (wanted === "padEditor") showPanel(padPanel(0, true));
    else showPanel(null);
  };

  const endTour = (event: TourEnd) => {
    if (tourStepRef.current === null) return;
    setTourStep(null);
    showPanel(null);
    void send({ type: "tourAnalytics", event, replay: tourReplay.current });
  };

  const startTour = (replay: boolean) => {
    tourReplay.current = replay;
    setMixerShown(false);
    setSamplesShown(false);
    setAboutOpen(false);
    void send({ type: "tourAnalytics", event: "started", replay });
    goToStep(0);
  };

  // Doing a step's action yourself moves the tour on. Returns true when the tour completed.
  const tourAction = (action: TourAction): boolean => {
    const step = tourStepRef.current;
    if (step === null) return false;
    const next = stepAfterAction(step, action);
    if (next === "completed") {
      endTour("completed");
      return true;
    }
    if (next !== step) {
      setTourStep(next);
      if (tourSteps[next]?.panel === null) showPanel(null);
    }
    return false;
  };

  const openSettings = () => {
    showPanel({ kind: "settings" });
    void send({ type: "refreshGenerationSettings" });
    tourAction("settingsOpened");
  };

  const openSave = (saveAs: boolean) => {
    tourAction("savePanelOpened");
    showPanel({ kind: "save", saveAs });
  };

  const openPad = (index: number) => {
    showPanel(padPanel(index, false));
    if (index === 0) tourAction("padEditorOpened");
  };

  const closePanel = () => {
    const step = tourStepRef.current;
    if (step !== null && (step === 1 || step === 3)) {
      tourAction("panelClosed");
      showPanel(null);
      return;
    }
    if (panel?.kind === "midi") void send({ type: "learn", index: -1 });
    showPanel(null);
  };

  const replaceKit = (command: KitReplacement) => {
    if (replacementNeedsConfirmation(state)) setPendingReplacement(command);
    else void send(command);
  };

  // The automatic tour: claimed once, the first time the instrument is idle.
  const idle = instrumentIdle(state, {
    panelOpen: panel !== null,
    aboutOpen,
    samplesShown,
    kitMenuOpen,
    pendingReplacement: pendingReplacement !== null,
    tourRunning: tourStep !== null,
  });
  // The claim answers later; the tour then starts with the handlers of that moment.
  const startTourLater = useRef(startTour);
  startTourLater.current = startTour;
  useEffect(() => {
    if (!idle || tourClaimed.current) return;
    tourClaimed.current = true;
    native.claimProductTour().then(
      (claimed) => {
        if (claimed && tourStepRef.current === null) startTourLater.current(false);
      },
      () => {},
    );
  }, [idle]);

  const showMixer = mixerShown && !samplesShown;
  useEffect(() => {
    if (showMixer) setMixerBuilt(true);
  }, [showMixer]);

  const shell: Shell = useMemo(
    () => ({ send, notify, commandError, tourStep }),
    [send, notify, commandError, tourStep],
  );
  const tourRunning = tourStep !== null;

  return (
    <ShellContext.Provider value={shell}>
      <TipProvider>
        <main className="instrument" data-view={samplesShown ? "samples" : mixerShown ? "mixer" : "pads"}>
          <Header
            state={state}
            notification={notification}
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
          <div className="content">
            {samplesShown ? (
              <SampleBrowser state={state} />
            ) : !mixerShown ? (
              <PadsView state={state} onSettings={openPad} />
            ) : null}
            {mixerBuilt && <MixerView state={state} active={showMixer} onSettings={openPad} />}
          </div>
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
              startTour(true);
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
              onSaved={() => {
                // A save finishes the panel; in the tour's generate step it also moves the tour on.
                tourAction("padSaved");
                showPanel(null);
              }}
            />
          </PadEditorHost>
        )}
        <MidiDialog state={state} open={panel?.kind === "midi"} onClose={closePanel} />
        <AboutDialog state={state} open={aboutOpen} onOpenChange={setAboutOpen} />
        <ReplaceDialog
          open={pendingReplacement !== null}
          onCancel={() => setPendingReplacement(null)}
          onReplace={() => {
            const command = pendingReplacement;
            setPendingReplacement(null);
            if (command !== null) void send({ ...command, confirmed: true });
          }}
        />
        {tourStep !== null && (
          <Tour
            step={tourStep}
            onNext={() => {
              const next = stepAfterNext(tourStep);
              if (next === "completed") endTour(endEvent("done"));
              else goToStep(next);
            }}
            onBack={() => goToStep(stepAfterBack(tourStep))}
            onEnd={(reason) => endTour(endEvent(reason))}
          />
        )}
      </TipProvider>
    </ShellContext.Provider>
  );
}
