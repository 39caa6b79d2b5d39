import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import App from "../App";
import { ShellContext } from "../bridge/shell";
import type { Shell } from "../bridge/shell";
import type { EditorState } from "../bridge/schema";
import { PadEditorPanel } from "../padEditor/PadEditorPanel";
import { makePad, makeState } from "../test/fixtures";
import demoState from "../test/demoState.json";
import { installFakeJuce, removeFakeJuce } from "../test/fakeJuce";

afterEach(() => {
  cleanup();
  removeFakeJuce();
});

// The browser's own title tips look nothing like the page's: no element may carry one.
const titled = () => Array.from(document.querySelectorAll("[title]")).map((element) => element.outerHTML.slice(0, 60));

describe("tool tips", () => {
  it("come only as the page's own tips in the pads, the mixer and the header", async () => {
    const juce = installFakeJuce();
    render(<App />);
    await act(async () =>
      juce.answer("getState", {
        ...(demoState as EditorState),
        pads: demoState.pads.map((pad, index) => ({ ...pad, takeWaiting: index === 2 })),
      }),
    );
    expect(titled()).toEqual([]);
    fireEvent.click(screen.getByRole("button", { name: "Show mixer" }));
    await act(async () => {});
    expect(titled()).toEqual([]);
    // A tip shows on focus that came from Tab.
    fireEvent.keyDown(document.body, { key: "Tab" });
    act(() => screen.getByRole("button", { name: "Mute pad 2" }).focus());
    expect((await screen.findByRole("tooltip")).textContent).toBe("Mute pad 2");
  });

  it("show in a pad editor mounted without the instrument around it", async () => {
    installFakeJuce();
    const shell: Shell = { send: async () => true, commandError: "", notify: () => {}, tourStep: null };
    const pads = Array.from({ length: 8 }, (_, index) =>
      makePad({ note: 36 + index, populated: index === 0, title: index === 0 ? "Kick" : "" }),
    );
    render(
      <ShellContext.Provider value={shell}>
        <PadEditorPanel state={makeState({ pads })} pad={0} onClose={() => {}} />
      </ShellContext.Provider>,
    );
    expect(titled()).toEqual([]);
    fireEvent.keyDown(document.body, { key: "Tab" });
    act(() => screen.getByRole("button", { name: "Reverse pad 1" }).focus());
    expect((await screen.findByRole("tooltip")).textContent).toBe("Play the range backwards");
    fireEvent.mouseDown(screen.getByRole("tab", { name: "Generate" }));
    await act(async () => {});
    expect(screen.getByRole("button", { name: "Play preview" })).toBeTruthy();
    expect(titled()).toEqual([]);
  });
});
