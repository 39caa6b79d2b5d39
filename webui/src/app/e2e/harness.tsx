// A stand-in shell for the browser tests of the pad editor and the sample browser: it follows the native
// "state" and "meters" events, sends commands through the page's command sender, and opens the panel or the
// browser; with "?side" the panel sits in the instrument's own side panel, at its size. Built only for those tests,
// never into the web archive.

import { useEffect, useMemo, useState } from "react";
import { createRoot } from "react-dom/client";
import { ShellContext, sendCommand } from "../../bridge/shell";
import type { Shell } from "../../bridge/shell";
import * as native from "../../bridge/native";
import { parseMeters, parseState } from "../../bridge/schema";
import type { EditorState } from "../../bridge/schema";
import { publishMeters } from "../../bridge/meters";
import { SampleBrowser } from "../../sampleBrowser/SampleBrowser";
import { PadEditorHost } from "../PadEditorHost";
import { PadEditorPanel } from "../../padEditor/PadEditorPanel";
import "../../styles/base.css";

interface Opening {
  pad: number;
  count: number;
}

declare global {
  interface Window {
    harness?: { notifications: [string, string][]; finished: string[] };
  }
}

const record = { notifications: [] as [string, string][], finished: [] as string[] };
window.harness = record;

function Harness() {
  const [state, setState] = useState<EditorState | null>(null);
  const [commandError, setCommandError] = useState("");
  const [opening, setOpening] = useState<Opening | null>(null);
  const [count, setCount] = useState(0);
  const samples = new URLSearchParams(window.location.search).has("samples");
  const side = new URLSearchParams(window.location.search).has("side");

  useEffect(() => {
    const stopState = native.subscribe("state", (value) => {
      const next = parseState(value);
      if (next !== null) setState(next);
    });
    const stopMeters = native.subscribe("meters", (value) => {
      const next = parseMeters(value);
      if (next !== null) publishMeters(next);
    });
    native.getState().then(setState, () => {});
    return () => {
      stopState();
      stopMeters();
    };
  }, []);

  const shell = useMemo<Shell>(() => {
    const notify = (status: string, type: string) => record.notifications.push([status, type]);
    return {
      send: (command) => sendCommand(command, { setCommandError, notify }),
      commandError,
      notify,
      tourStep: null,
    };
  }, [commandError]);

  if (state === null) return <p>Waiting for the state</p>;
  if (samples)
    return (
      <ShellContext.Provider value={shell}>
        <main style={{ height: "100%" }}>
          <SampleBrowser state={state} />
        </main>
      </ShellContext.Provider>
    );
  return (
    <ShellContext.Provider value={shell}>
      <main style={{ display: "flex", height: "100%" }}>
        <nav style={{ flex: 1, padding: 16, display: "flex", flexDirection: "column", gap: 8 }}>
          {state.pads.map((_, pad) => (
            <button
              key={pad}
              type="button"
              onClick={() => {
                setCount(count + 1);
                setOpening({ pad, count: count + 1 });
              }}
            >
              {`Open pad ${pad + 1}`}
            </button>
          ))}
        </nav>
        {opening !== null && side && (
          <PadEditorHost key={opening.count} floating={false} onDismiss={() => setOpening(null)}>
            <PadEditorPanel
              state={state}
              pad={opening.pad}
              onClose={() => {
                record.finished.push("closed");
                setOpening(null);
              }}
            />
          </PadEditorHost>
        )}
        {opening !== null && !side && (
          <aside style={{ width: 440, background: "var(--surface)", borderLeft: "1px solid var(--line)" }}>
            <PadEditorPanel
              key={opening.count}
              state={state}
              pad={opening.pad}
              onClose={() => {
                record.finished.push("closed");
                setOpening(null);
              }}
              onSaved={(section) => {
                record.finished.push(`saved ${section}`);
                setOpening(null);
              }}
            />
          </aside>
        )}
      </main>
    </ShellContext.Provider>
  );
}

const root = document.getElementById("root");
if (root !== null) createRoot(root).render(<Harness />);
