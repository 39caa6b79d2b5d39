// Whether the editor window is shown. A hidden page idles: it draws no meters, and the notification's timer and
// the page's animations pause until the window is shown again.

import { useSyncExternalStore } from "react";

export function pageHidden(): boolean {
  return typeof document !== "undefined" && document.visibilityState === "hidden";
}

export function subscribeVisibility(listener: () => void): () => void {
  document.addEventListener("visibilitychange", listener);
  return () => document.removeEventListener("visibilitychange", listener);
}

export function usePageHidden(): boolean {
  return useSyncExternalStore(subscribeVisibility, pageHidden, pageHidden);
}
