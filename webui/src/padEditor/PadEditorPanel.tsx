// The pad editor panel: generate, audition, trim and save one pad's sample, or change its settings.
// The shell mounts it while a pad is open; this module owns everything inside the panel.

import type { EditorState, MetersState } from "../types";

export type PadEditorView = "configure" | "edit" | "generate";

export interface PadEditorPanelProps {
  // The latest state and meters objects from the native side.
  state: EditorState;
  meters: MetersState | null;
  // The pad being edited, 0..7.
  pad: number;
  // The view the panel opens on (the tour opens it on "generate").
  initialView?: PadEditorView;
  // The user closed the panel (the shell then restores focus).
  onClose: () => void;
  // A save succeeded, with its section ("generate", "new", "configure", "trim", "clear").
  onSaved?: (section: string) => void;
}

export function PadEditorPanel(props: PadEditorPanelProps) {
  return (
    <section aria-label={`Pad ${props.pad + 1} editor`}>
      <button type="button" onClick={props.onClose}>
        Close
      </button>
    </section>
  );
}
