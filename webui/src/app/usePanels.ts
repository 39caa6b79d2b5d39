// The instrument's side panels: which one is open, focus given back to where it was when they close, and the
// save panel closing itself once a save finished.

import { useCallback, useEffect, useRef, useState } from "react";
import type { EditorState } from "../bridge/schema";

export type Panel =
  | { kind: "settings" }
  | { kind: "save"; saveAs: boolean }
  | { kind: "pad"; index: number; opening: number; generate: boolean }
  | { kind: "midi" }
  | null;

export function usePanels(state: EditorState, aboutOpen: boolean) {
  const [panel, setPanel] = useState<Panel>(null);
  const openings = useRef(0);
  const lastSaveId = useRef(state.presetSaveId);
  const returnFocus = useRef<Element | null>(null);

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

  useEffect(() => {
    if (lastSaveId.current === state.presetSaveId) return;
    lastSaveId.current = state.presetSaveId;
    setPanel((current) => (current?.kind === "save" ? null : current));
  }, [state.presetSaveId]);

  // Every opening of a pad's editor is a new panel (and a new draft).
  const padPanel = (index: number, generate: boolean): Panel => ({
    kind: "pad",
    index,
    opening: ++openings.current,
    generate,
  });

  return { panel, showPanel, padPanel };
}
