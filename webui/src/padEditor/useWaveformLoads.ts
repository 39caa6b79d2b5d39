// The pad editor's waveform loads: the saved sample once its audio is ready, the generated take for every new
// revision; a retry loads both again. Each load's answer is dropped once a newer load (or the panel's end) made
// it stale.

import { useEffect, useState } from "react";
import type { Dispatch, SetStateAction } from "react";
import * as native from "../bridge/native";
import type { Waveform } from "../bridge/schema";
import { waveformErrors } from "./rules";

export interface Loaded {
  waveform: Waveform | null;
  error: string;
}

const empty: Loaded = { waveform: null, error: "" };

export function useLoadedWaveforms() {
  const [saved, setSaved] = useState<Loaded>(empty);
  const [generated, setGenerated] = useState<Loaded>(empty);
  return { saved, generated, setSaved, setGenerated };
}

function useLoad(
  draftId: string,
  source: "saved" | "generated",
  active: boolean,
  set: Dispatch<SetStateAction<Loaded>>,
  key: readonly number[],
) {
  const keyText = key.join(",");
  useEffect(() => {
    if (!active) return;
    let alive = true;
    set((current) => ({ ...current, error: "" }));
    native.getWaveform(draftId, source).then(
      (answer) => {
        if (alive) set({ waveform: answer, error: answer === null ? waveformErrors[source].missing : "" });
      },
      () => {
        if (alive) set({ waveform: null, error: waveformErrors[source].failed });
      },
    );
    return () => {
      alive = false;
    };
  }, [active, draftId, source, set, keyText]);
}

export function useWaveformLoads(
  draftId: string,
  flags: { ready: boolean; populated: boolean; taken: boolean; revision: number },
  retries: number,
  loaded: ReturnType<typeof useLoadedWaveforms>,
) {
  useLoad(draftId, "saved", flags.ready && flags.populated, loaded.setSaved, [retries]);
  useLoad(draftId, "generated", flags.ready && flags.taken, loaded.setGenerated, [retries, flags.revision]);
}
