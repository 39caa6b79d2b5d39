// The kit-wide note changes the mixer and the MIDI dialog offer: every pad to its General MIDI drum note, and
// two pads swapping notes. Both go as "mapNote" commands in an order the native side accepts; the functions
// stay the same from state to state, so the lanes holding them do not draw again.

import { useMemo, useRef } from "react";
import { useShell } from "../bridge/shell";
import type { EditorState } from "../bridge/schema";
import { applyNoteMoves, generalMidiNotes, noteMoves } from "./generalMidi";

export const generalMidiLabel = "General MIDI drum notes";

export function useNoteMapping(state: EditorState) {
  const { send } = useShell();
  const latest = useRef({ state, send });
  latest.current = { state, send };
  return useMemo(() => {
    const moveTo = (target: number[]) => {
      const { state, send } = latest.current;
      return applyNoteMoves(
        send,
        noteMoves(
          state.pads.map((pad) => pad.note),
          target,
        ),
      );
    };
    return {
      generalMidi: () => void moveTo(generalMidiNotes(latest.current.state.pads.map((pad) => pad.title))),
      // `pad` takes `note`, which `otherPad` played until now; `otherPad` takes `pad`'s note.
      swap: (pad: number, otherPad: number, note: number) => {
        const notes = latest.current.state.pads.map((entry) => entry.note);
        const own = notes[pad];
        if (own === undefined || notes[otherPad] !== note) return Promise.resolve(false);
        notes[otherPad] = own;
        notes[pad] = note;
        return moveTo(notes);
      },
    };
  }, []);
}
