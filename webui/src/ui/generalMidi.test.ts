import { describe, expect, it } from "vitest";
import { generalMidiNotes, noteMoves, padOrderNotes } from "./generalMidi";

describe("General MIDI drum notes", () => {
  it.each([
    [
      "the demo kit",
      ["Kick", "Snare", "Closed Hat", "Open Hat", "Low Tom", "High Tom", "Clap", "Bell Hit"],
      [36, 38, 42, 46, 45, 50, 39, 53],
    ],
    [
      "a kit with a rim and an empty pad",
      ["Kick", "Snare", "Closed Hat", "Open Hat", "Clap", "Low Tom", "Rim", ""],
      [36, 38, 42, 46, 39, 45, 37, 51],
    ],
    ["an empty kit, in pad order", ["", "", "", "", "", "", "", ""], padOrderNotes],
    [
      "titles that name no drum, or one already placed",
      ["808_kick", "Vox chop", "KICK 2", "hat open", "HH", "Floor tom", "crash cymbal", "Ride"],
      [36, 38, 45, 46, 42, 41, 49, 51],
    ],
  ])("maps %s by the titles", (_name, titles, expected) => {
    expect(generalMidiNotes(titles)).toEqual(expected);
  });
});

describe("note moves", () => {
  // Plays the moves through the native rule (one note per pad) and returns where the pads end up.
  const play = (current: number[], moves: { index: number; note: number }[]) => {
    const notes = current.slice();
    for (const move of moves) {
      expect(notes.filter((note, index) => index !== move.index && note === move.note)).toEqual([]);
      notes[move.index] = move.note;
    }
    return notes;
  };

  it.each([
    ["nothing to move", [36, 37, 38], [36, 37, 38], 0],
    ["two pads swapping notes", [36, 38], [38, 36], 3],
    ["a chain onto free notes", [36, 37, 38], [37, 38, 39], 3],
    ["the demo kit's old notes to General MIDI", [36, 37, 38, 39, 40, 41, 42, 43], [36, 38, 42, 46, 45, 50, 39, 53], 7],
    ["a ring of eight", [36, 37, 38, 39, 40, 41, 42, 43], [37, 38, 39, 40, 41, 42, 43, 36], 9],
  ])("%s", (_name, current, target, count) => {
    const moves = noteMoves(current, target);
    expect(play(current, moves)).toEqual(target);
    expect(moves).toHaveLength(count);
  });
});
