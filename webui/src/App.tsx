import { useEffect, useState } from "react";
import * as native from "./native";
import { noteName, padAccents } from "./notes";
import type { EditorState } from "./types";

type Phase = { kind: "loading" } | { kind: "failed" } | { kind: "ready"; state: EditorState };

// Tests read how far the page got from <body data-velto-state>: "loading" until the first state has rendered,
// then "ready"; "failed" when the first state could not be fetched.
function markPhase(kind: Phase["kind"]): void {
  document.body.dataset.veltoState = kind;
}

export default function App() {
  const [phase, setPhase] = useState<Phase>({ kind: "loading" });

  useEffect(() => {
    let alive = true;
    // Subscribe first so that no state sent after getState's answer is missed.
    const unsubscribe = native.subscribe("state", (state) => {
      if (alive) setPhase({ kind: "ready", state });
    });
    native.getState().then(
      (state) => {
        if (alive) setPhase((current) => (current.kind === "ready" ? current : { kind: "ready", state }));
      },
      () => {
        if (alive) setPhase({ kind: "failed" });
      },
    );
    return () => {
      alive = false;
      unsubscribe();
    };
  }, []);

  const ready = phase.kind === "ready";
  useEffect(() => {
    markPhase(phase.kind);
  }, [phase.kind]);

  useEffect(() => {
    if (ready) native.editorReady().catch(() => {});
  }, [ready]);

  if (phase.kind !== "ready") return <LoadingScreen failed={phase.kind === "failed"} />;
  return <Instrument state={phase.state} />;
}

function LoadingScreen({ failed }: { failed: boolean }) {
  return (
    <main className="loading" aria-busy={!failed}>
      {failed ? (
        <p role="alert">Could not load the instrument interface. Close and reopen the editor.</p>
      ) : (
        <>
          <div className="spinner" aria-hidden="true" />
          <p role="status">Loading Velto! Rivo...</p>
        </>
      )}
    </main>
  );
}

function Instrument({ state }: { state: EditorState }) {
  return (
    <main className="instrument">
      <header className="header">
        <h1 className="brand">Velto! Rivo</h1>
        <output className={`status status-${state.statusType || "none"}`} aria-live="polite">
          {state.status}
        </output>
      </header>
      <section className="toolbar">
        <div className="lcd" data-testid="kit-title">
          {state.title}
          {state.dirty ? " *" : ""}
        </div>
      </section>
      <section className="pads" aria-label="Pads">
        {state.pads.map((pad, index) => (
          <div
            key={index}
            className={pad.populated ? "pad populated" : "pad"}
            style={{ borderColor: padAccents[index] }}
          >
            <span className="note">{noteName(pad.note)}</span>
            <span className="pad-title">{pad.title || `Pad ${index + 1}`}</span>
          </div>
        ))}
      </section>
    </main>
  );
}
