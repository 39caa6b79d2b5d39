// The sample browser ("Samples" view): saved kit presets, their samples to drag into the host, and the
// export storage footer. The shell shows it in the content area; this module owns everything inside it.

import type { EditorState } from "../types";

export interface SampleBrowserProps {
  // The latest state object from the native side.
  state: EditorState;
}

export function SampleBrowser(_props: SampleBrowserProps) {
  return <section aria-label="Samples" />;
}
