// A dismissal of a panel (Escape, its close button) goes to what the panel holds first when that asks for it, so
// that it can ask before unsaved work is lost.

import { createContext, useContext, useEffect, useRef } from "react";
import type { MutableRefObject } from "react";

// Provided by the panel's host, which calls what is set here instead of closing.
export const DismissGuard = createContext<MutableRefObject<(() => void) | null> | null>(null);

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
