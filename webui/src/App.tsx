import { Component, useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { ReactNode } from "react";
import { Instrument } from "./app/Instrument";
import { sendCommand } from "./bridge/shell";
import type { Command, Notification, NotificationType } from "./bridge/shell";
import { stateNotices } from "./app/stateRules";
import { usePageHidden } from "./bridge/visibility";
import { publishMeters } from "./bridge/meters";
import { publishPadOverviews } from "./bridge/padOverviews";
import * as native from "./bridge/native";
import type { EditorState } from "./bridge/schema";
import { parseMeters, parsePadOverviews, parseState } from "./bridge/schema";
import { classes } from "./ui/classes";
import styles from "./App.module.css";

const cx = classes(styles);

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
    // The pads' small waveforms arrive once per sample change; a broken one is skipped, the pads stay drawn.
    const stopOverviews = native.subscribe("padOverviews", (value) => {
      const overviews = parsePadOverviews(value);
      if (overviews !== null) publishPadOverviews(overviews);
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
      stopOverviews();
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
        <main className={cx("loading")}>
          <p role="alert">{native.invalidResponseMessage}</p>
        </main>
      );
    return this.props.children;
  }
}

function LoadingScreen({ failed }: { failed: boolean }) {
  return (
    <main className={cx("loading")} aria-busy={!failed}>
      {failed ? (
        <p role="alert">{loadFailure}</p>
      ) : (
        <>
          <div className={cx("spinner")} aria-hidden="true" />
          <p role="status">Loading Velto! Rivo...</p>
        </>
      )}
    </main>
  );
}
