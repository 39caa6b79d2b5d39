import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { ShellContext } from "../app/shell";
import type { Shell } from "../app/shell";
import { publishPadOverviews, resetPadOverviews } from "../bridge/padOverviews";
import { parsePadOverviews } from "../bridge/schema";
import { makePad, makeState } from "../padEditor/test/fixtures";
import { PadsView } from "./PadsView";

const shell: Shell = { send: async () => true, commandError: "", notify: () => {}, tourStep: null };

afterEach(() => {
  cleanup();
  resetPadOverviews();
});

function mount(populated: boolean[]) {
  const state = makeState({
    pads: populated.map((filled, index) => makePad({ note: 36 + index, populated: filled, title: `P${index}` })),
  });
  return render(
    <ShellContext.Provider value={shell}>
      <PadsView state={state} onSettings={() => {}} />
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
