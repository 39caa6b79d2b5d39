// Mounts the pad editor panel in the side panel; the panel follows the meters it shows itself.

import type { ReactNode } from "react";
import { SidePanel } from "../ui/SidePanel";

export function PadEditorHost(props: { floating: boolean; onDismiss(): void; children: ReactNode }) {
  return (
    <SidePanel open bare title="Pad editor" tourTarget="pad-editor" floating={props.floating} onClose={props.onDismiss}>
      {props.children}
    </SidePanel>
  );
}
