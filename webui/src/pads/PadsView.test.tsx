import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ShellContext } from "../bridge/shell";
import type { Shell } from "../bridge/shell";
import { publishPadOverviews, resetPadOverviews } from "../bridge/padOverviews";
import { parsePadOverviews } from "../bridge/schema";
import { makePad, makeState } from "../test/fixtures";
import type { PadState } from "../bridge/schema";
import { noteName } from "../ui/notes";
import { PadsView } from "./PadsView";

let sent: { type: string }[] = [];
const shell: Shell = {
  send: async (command) => {
    sent.push(command);
    return true;
  },
  commandError: "",
  notify: () => {},
  tourStep: null,
};

afterEach(() => {
  cleanup();
  resetPadOverviews();
  sent = [];
});

function mount(populated: boolean[], pads: Partial<PadState>[] = [], onSettings = () => {}) {
  const state = makeState({
    pads: populated.map((filled, index) =>
      makePad({ note: 36 + index, populated: filled, title: filled ? `P${index}` : "", ...pads[index] }),
    ),
  });
  return render(
    <ShellContext.Provider value={shell}>
      <PadsView state={state} onSettings={onSettings} />
    </ShellContext.Provider>,
  );
}

const points = (index: number) =>
  screen.getByTestId(`pad-wave-${index}`).querySelector("polygon")?.getAttribute("points")?.split(" ") ?? [];

describe("pad waveforms", () => {
  it("draws each populated pad's overview once it arrives, mirrored about the middle", () => {
    mount([true, true, false, false, false, false, false, false]);
    expect(screen.queryByTestId("pad-wave-0")).toBeNull();
    act(() => publishPadOverviews({ pads: [{ index: 0, revision: 1, peaks: [0, 500, 1000, 250] }] }));
    expect(points(0)).toEqual([
      "0.00,50.00",
      "25.00,30.00",
      "50.00,10.00",
      "75.00,40.00",
      "75.00,60.00",
      "50.00,90.00",
      "25.00,70.00",
      "0.00,50.00",
    ]);
    expect(screen.queryByTestId("pad-wave-1")).toBeNull();

    // A later overview replaces only its own pad's.
    act(() => publishPadOverviews({ pads: [{ index: 1, revision: 2, peaks: [1000] }] }));
    expect(points(0)).toHaveLength(8);
    expect(points(1)).toEqual(["0.00,10.00", "0.00,90.00"]);
  });

  it("draws a reversed pad's waveform back to front", () => {
    mount([true, false, false, false, false, false, false, false], [{ reverse: true }]);
    act(() => publishPadOverviews({ pads: [{ index: 0, revision: 1, peaks: [0, 500, 1000, 250] }] }));
    expect(points(0)).toEqual([
      "100.00,50.00",
      "75.00,30.00",
      "50.00,10.00",
      "25.00,40.00",
      "25.00,60.00",
      "50.00,90.00",
      "75.00,70.00",
      "100.00,50.00",
    ]);
  });

  it("draws nothing for an empty overview or an empty pad", () => {
    mount([true, false, false, false, false, false, false, false]);
    act(() =>
      publishPadOverviews({
        pads: [
          { index: 0, revision: 3, peaks: [] },
          { index: 1, revision: 4, peaks: [500] },
        ],
      }),
    );
    expect(screen.queryByTestId("pad-wave-0")).toBeNull();
    expect(screen.queryByTestId("pad-wave-1")).toBeNull();
  });

  it.each([
    ["a peak above 1000", { pads: [{ index: 0, revision: 1, peaks: [1001] }] }],
    ["a pad index of 8", { pads: [{ index: 8, revision: 1, peaks: [] }] }],
    ["65 slices", { pads: [{ index: 0, revision: 1, peaks: Array(65).fill(0) }] }],
    ["no revision", { pads: [{ index: 0, peaks: [] }] }],
  ])("refuses %s", (_name, payload) => {
    expect(parsePadOverviews(payload)).toBeNull();
  });
});

const full = Array<boolean>(8).fill(true);
const cell = (index: number) => document.querySelector(`[data-pad-index="${index}"]`) as HTMLElement;

describe("pad state", () => {
  // Pad 1 is muted; the solo column gives pad 3 the only solo, which silences every other pad.
  it.each([
    ["no pad muted or soloed", [{}, {}, {}], ["", "", ""], ["", "", ""]],
    ["pad 1 muted", [{ mute: true }, {}, {}], [", muted", "", ""], ["Muted", "", ""]],
    [
      "pad 3 soloed",
      [{}, {}, { solo: true }],
      [", silenced by a solo", ", silenced by a solo", ", soloed"],
      ["", "", "Solo"],
    ],
    [
      "pad 1 muted and soloed",
      [{ mute: true, solo: true }, {}, {}],
      [", muted, soloed", ", silenced by a solo", ", silenced by a solo"],
      ["MutedSolo", "", ""],
    ],
  ])("shows %s on the pads and in their names", (_case, pads, names, marks) => {
    mount(full, pads);
    for (const index of [0, 1, 2]) {
      const button = within(cell(index)).getAllByRole("button")[0]!;
      expect(button.getAttribute("aria-label")).toBe(
        `Play pad ${index + 1}: P${index}, ${noteName(36 + index)}${names[index]}`,
      );
      expect(cell(index).querySelector(".pad-marks")?.textContent ?? "").toBe(marks[index]);
      expect(cell(index).classList.contains("silent")).toBe(names[index] !== "" && names[index] !== ", soloed");
    }
  });
});

describe("an empty pad", () => {
  it("says what to do and opens its editor when clicked, where a pad with a sound plays", () => {
    const onSettings = vi.fn();
    mount([true, false, true, true, true, true, true, true], [], onSettings);
    expect(within(cell(1)).getByText("Drop a sound or click to generate")).toBeTruthy();
    expect(within(cell(0)).queryByText("Drop a sound or click to generate")).toBeNull();

    const empty = screen.getByRole("button", { name: "Open pad 2 (empty, C#1) to load or generate a sound" });
    fireEvent.pointerDown(empty, { button: 0 });
    fireEvent.click(empty);
    expect(sent).toEqual([]);
    expect(onSettings.mock.calls).toEqual([[1]]);
    fireEvent.keyDown(empty, { key: "Enter" });
    expect(onSettings.mock.calls).toEqual([[1], [1]]);

    const kick = screen.getByRole("button", { name: "Play pad 1: P0, C1" });
    fireEvent.pointerDown(kick, { button: 0 });
    fireEvent.click(kick);
    expect(sent).toEqual([{ type: "trigger", index: 0 }]);
    expect(onSettings.mock.calls).toHaveLength(2);
  });
});
