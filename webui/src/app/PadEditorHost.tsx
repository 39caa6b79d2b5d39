// Mounts the pad editor panel in the side panel; the panel follows the meters it shows itself. A dismissal
// (Escape) goes to the panel first when it asks for it, so that it can ask before unsaved work is lost.

import { useRef } from "react";
import type { ReactNode } from "react";
import { DismissGuard } from "../ui/dismissGuard";
import { SidePanel } from "../ui/SidePanel";

export function PadEditorHost(props: { floating: boolean; onDismiss(): void; children: ReactNode }) {
  const guard = useRef<(() => void) | null>(null);
  return (
    <SidePanel
      open
      bare
      wide
      title="Pad editor"
      tourTarget="pad-editor"
      floating={props.floating}
      onClose={() => (guard.current ?? props.onDismiss)()}
    >
      <DismissGuard.Provider value={guard}>{props.children}</DismissGuard.Provider>
    </SidePanel>
  );
}
