// What a state object means for the page: the notifications a new state shows (given the previous one), whether
// a kit replacement needs the user's confirmation, whether the instrument is idle.

import type { NotificationType } from "../bridge/shell";
import type { EditorState } from "../bridge/schema";

export interface Notice {
  // An empty status clears the notification.
  status: string;
  statusType: NotificationType;
}

export function notificationType(statusType: EditorState["statusType"]): NotificationType {
  return statusType === "" ? "info" : statusType;
}

// Of the first state only loading, warning and error statuses are shown; later, every new status is.
export function stateNotices(previous: EditorState | null, next: EditorState): Notice[] {
  const notices: Notice[] = [];
  if (previous === null || previous.statusId !== next.statusId) {
    const type = notificationType(next.statusType);
    if (next.status === "") {
      if (previous !== null) notices.push({ status: "", statusType: "info" });
    } else if (previous !== null || type === "loading" || type === "error" || type === "warning")
      notices.push({ status: next.status, statusType: type });
  }
  const storageError = next.generationStorageError;
  if (storageError !== "" && storageError !== previous?.generationStorageError)
    notices.push({ status: storageError, statusType: "error" });
  return notices;
}

// Whether replacing the kit loses something is the native side's rule; the page asks first on its answer.
export function replacementNeedsConfirmation(state: EditorState): boolean {
  return state.replacementNeedsConfirmation;
}

// The tour starts by itself only on an idle instrument.
export interface IdleInputs {
  panelOpen: boolean;
  aboutOpen: boolean;
  samplesShown: boolean;
  kitMenuOpen: boolean;
  pendingReplacement: boolean;
  tourRunning: boolean;
}

export function instrumentIdle(state: EditorState, page: IdleInputs): boolean {
  return (
    !page.panelOpen &&
    !page.aboutOpen &&
    !page.samplesShown &&
    !page.kitMenuOpen &&
    !page.pendingReplacement &&
    !page.tourRunning &&
    !state.busy &&
    !state.canResume &&
    state.draft === null
  );
}
