// General MIDI drum notes for a kit, and the order of "mapNote" commands that takes the pads to new notes. The
// native side keeps every pad on a note of its own, so the notes move one pad at a time and never meet.

import type { Command } from "../bridge/commands";

// A pad goes to the General MIDI note of the sound its title names (the first rule that matches); a pad the
// titles do not place (an empty one too) takes the note of its place in the pad order, or the next one free.
const byTitle: readonly [RegExp, number][] = [
  [/\bopen\b.*\b(hi-?hats?|hats?|hh)\b|\b(hi-?hats?|hats?|hh)\b.*\bopen\b|\bohh?\b/, 46],
  [/\b(pedal|foot)\b.*\b(hi-?hats?|hats?|hh)\b/, 44],
  [/\b(hi-?hats?|hihats?|hats?|hh|chh?)\b/, 42],
  [/\b(kick|kik|bass ?drum|bd)\b/, 36],
  [/\b(rim ?shot|rim|side ?stick|cross ?stick)\b/, 37],
  [/\b(snare|snr|sd)\b/, 38],
  [/\b(hand ?)?claps?\b/, 39],
  [/\bfloor tom\b/, 41],
  [/\b(low|lo) tom\b|\btom (low|lo)\b/, 45],
  [/\b(high|hi) tom\b|\btom (high|hi)\b/, 50],
  [/\b(mid|middle) tom\b|\btom (mid|middle)\b|\btoms?\b/, 47],
  [/\bcowbell\b/, 56],
  [/\bbell\b/, 53],
  [/\bride\b/, 51],
  [/\bsplash\b/, 55],
  [/\bchina\b/, 52],
  [/\b(crash|cymbal)\b/, 49],
  [/\btamb(ourine)?\b/, 54],
  [/\b(shaker|maracas?)\b/, 70],
  [/\bcabasa\b/, 69],
  [/\bclaves?\b/, 75],
  [/\b(wood ?)?block\b/, 76],
  [/\btriangle\b/, 81],
  [/\bcongas?\b/, 63],
  [/\bbongos?\b/, 60],
  [/\btimbales?\b/, 65],
  [/\bagogo\b/, 67],
  [/\bguiro\b/, 73],
  [/\bwhistle\b/, 72],
  [/\bvibra ?slap\b/, 58],
];

// Kick, snare, closed hat, open hat, low tom, mid tom, crash, ride; then the other drum notes, low to high.
export const padOrderNotes: readonly number[] = [36, 38, 42, 46, 45, 47, 49, 51];
const moreDrumNotes = Array.from({ length: 81 - 35 + 1 }, (_, i) => 35 + i).filter(
  (note) => !padOrderNotes.includes(note),
);

export function titleNote(title: string): number | null {
  const words = title.toLowerCase().replace(/[_.]+/g, " ");
  return byTitle.find(([pattern]) => pattern.test(words))?.[1] ?? null;
}

export function generalMidiNotes(titles: readonly string[]): number[] {
  const used = new Set<number>();
  const placed = titles.map((title) => {
    const note = titleNote(title);
    if (note === null || used.has(note)) return null;
    used.add(note);
    return note;
  });
  return placed.map((note, index) => {
    if (note !== null) return note;
    const own = padOrderNotes[index];
    const next =
      own !== undefined && !used.has(own) ? own : [...padOrderNotes, ...moreDrumNotes].find((n) => !used.has(n))!;
    used.add(next);
    return next;
  });
}

export interface NoteMove {
  index: number;
  note: number;
}

// Moves pads from `current` to `target` (both one note per pad) so that no two pads ever share a note: a pad
// moves once its note is free; pads that wait on each other in a ring park one of them on a note nobody needs.
export function noteMoves(current: readonly number[], target: readonly number[]): NoteMove[] {
  const notes = current.slice();
  const moves: NoteMove[] = [];
  let waiting = notes.map((_, index) => index).filter((index) => notes[index] !== target[index]);
  while (waiting.length > 0) {
    const free = waiting.find((index) => !notes.includes(target[index]!));
    if (free !== undefined) {
      notes[free] = target[free]!;
      moves.push({ index: free, note: target[free]! });
      waiting = waiting.filter((index) => index !== free);
      continue;
    }
    const parked = waiting[0]!;
    let spare = 127;
    while (notes.includes(spare) || target.includes(spare)) --spare;
    notes[parked] = spare;
    moves.push({ index: parked, note: spare });
  }
  return moves;
}

// Sends the moves in order, each once the one before it was accepted; stops at the first refusal.
export async function applyNoteMoves(send: (command: Command) => Promise<boolean>, moves: readonly NoteMove[]) {
  for (const move of moves) if (!(await send({ type: "mapNote", index: move.index, note: move.note }))) return false;
  return true;
}
