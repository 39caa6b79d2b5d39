// The pad editor's Edit view: the saved sample's waveform with its trim handles, and saving the trim.

import type { ReactNode } from "react";

export function EditView(props: { waveform: ReactNode; saveBlocked: boolean; saveLabel: string; onSave(): void }) {
  return (
    <div className="pad-view">
      {props.waveform}
      <div className="pad-actions">
        <button type="button" className="primary" disabled={props.saveBlocked} onClick={props.onSave}>
          {props.saveLabel}
        </button>
      </div>
    </div>
  );
}
