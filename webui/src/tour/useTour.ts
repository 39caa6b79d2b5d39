// The product tour's run: its step, the panel each step shows, the steps the producer's own actions complete,
// its analytics, and its first showing claimed once the instrument is idle.

import { useEffect, useRef, useState } from "react";
import type { Command } from "../bridge/commands";
import * as native from "../bridge/native";
import { endEvent, stepAfterAction, stepAfterBack, stepAfterNext, tourSteps } from "./steps";
import type { TourAction, TourEnd, TourPanel } from "./steps";

interface TourHost {
  send(command: Command): Promise<boolean>;
  // Shows the panel a step uses (the pad editor is pad 1's, on its Generate view), or closes the one open.
  showPanel(panel: TourPanel): void;
  // Clears what the tour must not run over (other views, the about dialog).
  onStart(): void;
}

export function useTour(host: TourHost) {
  const [step, setStepState] = useState<number | null>(null);
  const current = useRef<number | null>(null);
  const replay = useRef(false);
  const { send, showPanel } = host;

  const setStep = (next: number | null) => {
    current.current = next;
    setStepState(next);
  };

  // Moves the tour to a step and shows the panel that step uses.
  const goToStep = (next: number) => {
    setStep(next);
    const wanted = tourSteps[next]?.panel ?? null;
    showPanel(wanted);
    if (wanted === "settings") void send({ type: "refreshGenerationSettings" });
  };

  const end = (event: TourEnd) => {
    if (current.current === null) return;
    setStep(null);
    showPanel(null);
    void send({ type: "tourAnalytics", event, replay: replay.current });
  };

  const start = (asReplay: boolean) => {
    replay.current = asReplay;
    host.onStart();
    void send({ type: "tourAnalytics", event: "started", replay: asReplay });
    goToStep(0);
  };

  // Doing a step's action yourself moves the tour on. Returns true when the tour completed.
  const action = (done: TourAction): boolean => {
    const at = current.current;
    if (at === null) return false;
    const next = stepAfterAction(at, done);
    if (next === "completed") {
      end("completed");
      return true;
    }
    if (next !== at) {
      setStep(next);
      if (tourSteps[next]?.panel === null) showPanel(null);
    }
    return false;
  };

  const next = () => {
    if (step === null) return;
    const after = stepAfterNext(step);
    if (after === "completed") end(endEvent("done"));
    else goToStep(after);
  };
  const back = () => {
    if (step !== null) goToStep(stepAfterBack(step));
  };

  return { step, current, start, end, action, next, back };
}

// The automatic tour: claimed once, the first time the instrument is idle; the claim answers later, and the tour
// then starts with the handlers of that moment.
export function useTourClaim(idle: boolean, tour: ReturnType<typeof useTour>) {
  const claimed = useRef(false);
  const latest = useRef(tour);
  latest.current = tour;
  useEffect(() => {
    if (!idle || claimed.current) return;
    claimed.current = true;
    native.claimProductTour().then(
      (won) => {
        if (won && latest.current.current.current === null) latest.current.start(false);
      },
      () => {},
    );
  }, [idle]);
}
