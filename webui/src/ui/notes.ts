const names = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"];

// MIDI note names with middle C (60) as C3, so note 0 is C-2.
export function noteName(note: number): string {
  return `${names[note % 12] ?? "?"}${Math.floor(note / 12) - 2}`;
}

// The form used in full note menus: "C3 (60)".
export function noteLabel(note: number): string {
  return `${noteName(note)} (${note})`;
}

export const allNotes: readonly number[] = Array.from({ length: 128 }, (_, note) => note);

// The note lists' choices: the mixer's short names, and the full labels of the MIDI dialog and the pad editor.
export const noteNames = allNotes.map((note) => ({ value: note, label: noteName(note) }));
export const noteLabels = allNotes.map((note) => ({ value: note, label: noteLabel(note) }));

export const padAccents = [
  "#FF626B",
  "#FFAA52",
  "#F3DF6A",
  "#5CE39C",
  "#67B2FF",
  "#9585FF",
  "#D18AFF",
  "#F3F4F6",
] as const;

export function padAccent(index: number): string {
  return padAccents[index] ?? padAccents[0];
}
