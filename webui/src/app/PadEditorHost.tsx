// Mounts the pad editor panel in the side panel; the panel follows the meters it shows itself. A dismissal
// (Escape) goes to the panel first when it asks for it, so that it can ask before unsaved work is lost.

import { createContext, useContext, useEffect, useRef } from "react";
import type { MutableRefObject, ReactNode } from "react";
import { SidePanel } from "../ui/SidePanel";

const DismissGuard = createContext<MutableRefObject<(() => void) | null> | null>(null);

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

// The panel inside handles a dismissal itself with `request` while it is mounted.
export function useDismissGuard(request: () => void) {
  const guard = useContext(DismissGuard);
  const latest = useRef(request);
  latest.current = request;
  useEffect(() => {
    if (guard === null) return;
    guard.current = () => latest.current();
    return () => {
      guard.current = null;
    };
  }, [guard]);
}
