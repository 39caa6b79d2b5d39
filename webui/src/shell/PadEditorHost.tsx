// Mounts the pad editor panel in the side panel and hands it the meters object, which only this subtree
// follows at 30 Hz.

import type { ReactNode } from "react";
import { useMeters } from "../bridge/meters";
import type { MetersState } from "../bridge/schema";
import { SidePanel } from "./SidePanel";

export function PadEditorHost(props: {
  floating: boolean;
  onDismiss(): void;
  render(meters: MetersState | null): ReactNode;
}) {
  return (
    <SidePanel open bare title="Pad editor" tourTarget="pad-editor" floating={props.floating} onClose={props.onDismiss}>
      <MetersFeed render={props.render} />
    </SidePanel>
  );
}

function MetersFeed({ render }: { render(meters: MetersState | null): ReactNode }) {
  const meters = useMeters();
  return <>{render(meters)}</>;
}
