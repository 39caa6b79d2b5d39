import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import App from "./App";
import demoState from "./test/demoState.json";
import { installFakeJuce, removeFakeJuce } from "./test/fakeJuce";
import type { EditorState } from "./bridge/schema";

afterEach(() => {
  cleanup();
  removeFakeJuce();
  delete document.body.dataset.veltoState;
});

function makeState(title: string): EditorState {
  return {
    ...(demoState as EditorState),
    title,
    dirty: true,
    status: "Sample ready to preview.",
    statusType: "info",
    pads: demoState.pads.map((pad, index) => ({
      ...(pad as EditorState["pads"][number]),
      title: index === 0 ? "Kick" : "",
      note: 36 + index,
      populated: index === 0,
    })),
  };
}

describe("start-up", () => {
  it("shows the loading screen, then the first state, then later states", async () => {
    const juce = installFakeJuce();
    render(<App />);
    expect(screen.getByText("Loading Velto! Rivo...")).toBeTruthy();
    expect(document.body.dataset.veltoState).toBe("loading");

    await act(async () => juce.answer("getState", makeState("Demo Kit")));
    expect(screen.getByTestId("kit-title").textContent).toBe("Demo Kit *");
    expect(screen.getByText("Kick")).toBeTruthy();
    expect(screen.getByText("Pad 2")).toBeTruthy();
    expect(screen.getByText("C1")).toBeTruthy();
    expect(document.body.dataset.veltoState).toBe("ready");
    expect(juce.invocations.filter((call) => call.name === "editorReady")).toHaveLength(1);

    await act(async () => juce.emit("state", makeState("Renamed")));
    expect(screen.getByTestId("kit-title").textContent).toBe("Renamed *");
  });

  const failures = [
    { name: "no native side", connected: false, answer: undefined },
    { name: "an answer that is not a state", connected: true, answer: "Invalid editor request." },
  ];

  it.each(failures)("shows the failure text with $name", async ({ connected, answer }) => {
    const juce = connected ? installFakeJuce() : undefined;
    render(<App />);
    if (juce !== undefined) await act(async () => juce.answer("getState", answer));
    const failure = "Could not load the instrument interface. Close and reopen the editor.";
    expect(await screen.findByText(failure)).toBeTruthy();
    expect(document.body.dataset.veltoState).toBe("failed");
  });
});
