import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { makeState } from "../test/fixtures";
import "../test/pointer";
import { installFakeJuce, removeFakeJuce } from "../test/fakeJuce";
import { SampleBrowser } from "./SampleBrowser";

let juce: ReturnType<typeof installFakeJuce>;
beforeEach(() => {
  juce = installFakeJuce();
});
afterEach(() => {
  cleanup();
  removeFakeJuce();
});

const calls = (name: string) => juce.invocations.filter((call) => call.name === name);
const answer = (name: string, result: unknown) => act(async () => juce.answer(name, result));

const presets = [
  { id: "/p/Drums.veltokit", title: "Drums", current: false },
  { id: "/p/Keys.veltokit", title: "Keys", current: true },
];
const sample = (index: number, title: string, exportId: string) => ({
  index,
  title,
  note: 36 + index,
  channels: 2,
  prompt: "p",
  duration: 2,
  exportId,
});

async function open() {
  render(<SampleBrowser state={makeState()} />);
  expect(screen.getByRole("status").textContent).toBe("Loading presets...");
  await answer("getPresets", presets);
  await answer("getExportStorage", { files: 1, bytes: 1048576 });
}

describe("sample browser", () => {
  it("opens on the current preset and keeps the old details when new ones fail", async () => {
    await open();
    expect(calls("getPresetSamples").map((call) => call.params)).toEqual([["/p/Keys.veltokit"]]);
    expect(screen.getByRole("status").textContent).toBe("Loading samples...");
    await answer("getPresetSamples", {
      presetId: "/p/Keys.veltokit",
      title: "",
      description: "Soft keys",
      samples: [sample(0, "Rhodes", "e1"), sample(1, "Pluck", "")],
    });
    expect(screen.getByRole("heading", { name: "Keys" })).toBeTruthy();
    expect(screen.getByText("Pad 1 · C1 · Stereo")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Drag Pluck to your DAW" }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText("Exports: 1 file · 1.0 MB")).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Drums" }));
    await answer("getPresetSamples", { presetId: "/p/Drums.veltokit", title: "Drums" });
    expect(screen.getByRole("alert").textContent).toBe("Drums: Could not read this preset. Refresh to try again.");
    expect(screen.getByText("Rhodes")).toBeTruthy();

    // Refresh keeps the selection that is still listed and reloads its details and the footer.
    fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
    await answer("getPresets", presets);
    expect(calls("getPresetSamples").pop()?.params).toEqual(["/p/Drums.veltokit"]);
    expect(calls("getExportStorage")).toHaveLength(2);
  });

  it("shows a failed drag beside its button and reloads the footer after every attempt", async () => {
    await open();
    await answer("getPresetSamples", {
      presetId: "/p/Keys.veltokit",
      title: "Keys",
      description: "",
      samples: [sample(3, "Rhodes", "e1"), sample(4, "Bell", "e2")],
    });
    fireEvent.pointerDown(screen.getByRole("button", { name: "Drag Bell to your DAW" }), { button: 0 });
    expect(calls("armSampleDrag").pop()?.params).toEqual(["/p/Keys.veltokit", 4, "e2"]);
    await answer("armSampleDrag", 42);
    const row = screen.getByRole("button", { name: "Drag Bell to your DAW" }).parentElement;
    expect(row?.textContent).toBe("Could not start the sample drag.");
    expect(screen.getAllByRole("alert")).toHaveLength(1);
    expect(calls("getExportStorage")).toHaveLength(2);

    // Focus coming back to the window reloads the figure; a bad answer shows in the footer only.
    act(() => {
      window.dispatchEvent(new Event("focus"));
    });
    await answer("getExportStorage", { files: "many" });
    expect(screen.getByText("Could not read export storage. Refresh to try again.")).toBeTruthy();
  });

  it("lists a sample that has no export id with its drag disabled, and the others draggable", async () => {
    await open();
    const { exportId: _, ...bare } = sample(1, "Pluck", "");
    await answer("getPresetSamples", {
      presetId: "/p/Keys.veltokit",
      title: "Keys",
      description: "",
      samples: [sample(0, "Rhodes", "e1"), bare, sample(2, "Bell", "e3")],
    });
    expect(screen.queryByRole("alert")).toBeNull();
    const grips = screen.getAllByRole("button", { name: /^Drag .* to your DAW$/ }) as HTMLButtonElement[];
    expect(grips.map((grip) => [grip.getAttribute("aria-label"), grip.disabled])).toEqual([
      ["Drag Rhodes to your DAW", false],
      ["Drag Pluck to your DAW", true],
      ["Drag Bell to your DAW", false],
    ]);
    for (const grip of grips) fireEvent.pointerDown(grip, { button: 0 });
    expect(calls("armSampleDrag").map((call) => call.params)).toEqual([
      ["/p/Keys.veltokit", 0, "e1"],
      ["/p/Keys.veltokit", 2, "e3"],
    ]);
  });

  it("lists nothing with the empty and failed texts", async () => {
    render(<SampleBrowser state={makeState()} />);
    await answer("getPresets", []);
    expect(screen.getByText("No saved presets. Save a kit preset to browse its samples here.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
    await answer("getPresets", "nope");
    expect(screen.getByText("Could not list saved presets. Refresh to try again.")).toBeTruthy();
  });

  it("clears exports after confirming and keeps the dialog open on failure", async () => {
    await open();
    fireEvent.click(screen.getByRole("button", { name: "Clear exports" }));
    fireEvent.click(screen.getByRole("button", { name: "Clear exported WAVs" }));
    expect(screen.getByRole("button", { name: "Clearing..." })).toBeTruthy();
    await answer("clearExports", "Could not clear the exports folder.");
    expect(screen.getByRole("dialog").textContent).toContain("Could not clear the exports folder.");
    fireEvent.click(screen.getByRole("button", { name: "Clear exported WAVs" }));
    await answer("clearExports", "");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(calls("getExportStorage")).toHaveLength(2);
  });

  it("reports folder failures in the footer without a command error", async () => {
    await open();
    fireEvent.click(screen.getByRole("button", { name: "Open outtakes folder" }));
    expect(calls("command").pop()?.params).toEqual([{ type: "openRejectedGenerationsFolder" }]);
    await answer("command", "The folder action is unavailable.");
    expect(screen.getByText("The folder action is unavailable.")).toBeTruthy();
  });
});
