import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import App from "../App";
import { resetMeters } from "../bridge/meters";
import demoState from "../test/demoState.json";
import { installFakeJuce, removeFakeJuce } from "../test/fakeJuce";
import type { EditorState } from "../bridge/schema";

afterEach(() => {
  cleanup();
  removeFakeJuce();
  vi.useRealTimers();
});

const base = demoState as EditorState;

async function start(patch: Partial<EditorState> = {}) {
  const juce = installFakeJuce();
  render(<App />);
  await act(async () => juce.answer("getState", { ...base, ...patch }));
  const sent = () =>
    juce.invocations.filter((call) => call.name === "command").map((call) => call.params[0] as { type: string });
  const emitState = (next: Partial<EditorState>) => act(async () => juce.emit("state", { ...base, ...next }));
  return { juce, sent, emitState };
}

const politeText = () => screen.getByRole("status").textContent;

describe("states and notifications", () => {
  it("shows later statuses, hides them after six seconds, keeps loading and announces errors assertively", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const { emitState } = await start({ status: "Kit loaded.", statusType: "info", statusId: 1 });
    expect(politeText()).toBe("");

    await emitState({ status: "Kit saved.", statusType: "success", statusId: 2 });
    expect(politeText()).toBe("Kit saved.");
    await act(async () => vi.advanceTimersByTime(6000));
    expect(politeText()).toBe("");

    await emitState({ status: "Generating sample...", statusType: "loading", statusId: 3 });
    await act(async () => vi.advanceTimersByTime(60000));
    expect(politeText()).toBe("Generating sample...");

    await emitState({ status: "The service refused the key.", statusType: "error", statusId: 4 });
    expect(screen.getByRole("alert").textContent).toBe("The service refused the key.");
    expect(politeText()).toBe("");
  });

  it("keeps the last good state when a broken one arrives and says so", async () => {
    const { juce } = await start({ title: "Good Kit" });
    await act(async () => juce.emit("state", { ...base, title: "Broken", pads: base.pads.slice(0, 3) }));
    await act(async () => juce.emit("meters", { peaks: "loud" }));
    expect(screen.getByTestId("kit-title").textContent).toBe("Good Kit");
    expect(screen.getByRole("alert").textContent).toBe("The plugin returned an invalid response.");
  });

  it("reports a failed command as an error notification with the native message", async () => {
    const { juce } = await start();
    fireEvent.pointerDown(screen.getByRole("button", { name: "Play pad 2: Snare, C#1" }), { button: 0 });
    await act(async () => juce.answer("command", "Invalid editor request."));
    expect(screen.getByRole("alert").textContent).toBe("Invalid editor request.");
  });
});

describe("kit menu", () => {
  const open = () => fireEvent.keyDown(screen.getByRole("button", { name: /Open the kit menu/ }), { key: "Enter" });

  it.each([
    ["the list", [{ id: "/p/A.veltokit", title: "A", current: true }], "A"],
    ["an empty list", [], "No saved presets"],
    ["a broken answer", "not a list", "Could not load presets"],
  ])("shows loading, then %s", async (_name, answer, shown) => {
    const { juce } = await start();
    open();
    expect(await screen.findByText("Loading presets...")).toBeTruthy();
    await act(async () => juce.answer("getPresets", answer));
    expect(within(screen.getByRole("menu")).getByText(shown)).toBeTruthy();
    if (typeof answer === "string")
      expect(screen.getByRole("alert").textContent).toBe("Could not load presets. Reopen the kit menu to try again.");
  });

  const kits = [
    { id: "/p/Drums.veltokit", title: "Drums", current: true },
    { id: "/p/Keys.veltokit", title: "Keys", current: false },
  ];

  it.each([
    ["the checked preset", "Drums", "/p/Drums.veltokit"],
    ["another preset", "Keys", "/p/Keys.veltokit"],
  ])("choosing %s sends one openPreset", async (_name, title, id) => {
    const { juce, sent } = await start();
    open();
    await act(async () => juce.answer("getPresets", kits));
    fireEvent.click(screen.getByRole("menuitemradio", { name: new RegExp(`${title}$`) }));
    expect(sent().filter((command) => command.type === "openPreset")).toEqual([{ type: "openPreset", preset: id }]);
  });

  it("names the checked preset by its title alone; the check mark is hidden from assistive technology", async () => {
    const { juce } = await start();
    open();
    await act(async () => juce.answer("getPresets", kits));
    const checked = screen.getByRole("menuitemradio", { checked: true });
    expect(checked.textContent).toContain("●");
    expect(screen.getByRole("menuitemradio", { name: "Drums" })).toBe(checked);
    expect(screen.getByRole("menuitemradio", { name: "Keys", checked: false })).toBeTruthy();
  });

  it.each([
    ["a clean kit replaces at once", {}, false],
    // The native side answers whether the replacement loses something.
    ["a changed kit asks first", { dirty: true, replacementNeedsConfirmation: true }, true],
    [
      "a take waiting on a pad, and nothing else, asks first",
      {
        pads: base.pads.map((pad, index) => ({ ...pad, takeWaiting: index === 2 })),
        replacementNeedsConfirmation: true,
      },
      true,
    ],
  ])("New empty kit: %s", async (_name, patch, asks) => {
    const { sent } = await start(patch);
    open();
    fireEvent.click(await screen.findByRole("menuitem", { name: "New empty kit" }));
    if (!asks) {
      expect(sent()).toContainEqual({ type: "newKit" });
      return;
    }
    const dialog = await screen.findByRole("alertdialog", { name: "Replace current kit?" });
    expect(sent().filter((command) => command.type === "newKit")).toEqual([]);
    fireEvent.click(within(dialog).getByRole("button", { name: "Replace" }));
    expect(sent().filter((command) => command.type === "newKit")).toEqual([{ type: "newKit", confirmed: true }]);
  });
});

describe("settings", () => {
  it("connects with the key as typed and the keyring choice, then empties the field", async () => {
    const { sent } = await start({ connected: false });
    fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    expect(sent()).toContainEqual({ type: "refreshGenerationSettings" });
    const field = screen.getByLabelText("Stability API key") as HTMLInputElement;
    const connect = screen.getByRole("button", { name: "Connect" }) as HTMLButtonElement;
    fireEvent.change(field, { target: { value: "   " } });
    expect(connect.disabled).toBe(true);
    fireEvent.change(field, { target: { value: " sk-123 " } });
    fireEvent.click(screen.getByLabelText("Save securely in keyring"));
    fireEvent.click(connect);
    expect(sent()).toContainEqual({ type: "connect", key: " sk-123 ", remember: false });
    expect(field.value).toBe("");
  });

  // The key stays in the page's own field: the native side only ever says whether it was taken.
  it.each([
    ["the service refuses it", "The Stability API key is invalid or has been revoked.", ""],
    ["the command is refused", "", "The key holds characters an API key never has."],
  ])("gives a key back to mend, with the reason beside it, when %s", async (_case, status, commandRefusal) => {
    const { juce, sent, emitState } = await start({ connected: false, statusId: 5 });
    fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    const field = screen.getByLabelText("Stability API key") as HTMLInputElement;
    fireEvent.change(field, { target: { value: "sk-tpyo" } });
    fireEvent.click(screen.getByRole("button", { name: "Connect" }));
    expect(sent()).toContainEqual({ type: "connect", key: "sk-tpyo", remember: true });
    if (commandRefusal !== "") await act(async () => juce.answer("command", commandRefusal));
    else {
      await act(async () => juce.answer("command", ""));
      await emitState({ connected: false, status: "Connecting to Stability...", statusType: "loading", statusId: 6 });
      expect(field.value).toBe("");
      await emitState({ connected: false, status, statusType: "error", statusId: 7 });
    }
    expect(field.value).toBe("sk-tpyo");
    const reason = status || commandRefusal;
    const dialog = screen.getByRole("dialog", { name: "Settings" });
    expect(within(dialog).getByText(reason).id).toBe(field.getAttribute("aria-describedby"));
    expect(field.getAttribute("aria-invalid")).toBe("true");

    // Mended and accepted: the reason goes with the next try.
    fireEvent.change(field, { target: { value: "sk-typo" } });
    fireEvent.click(screen.getByRole("button", { name: "Connect" }));
    expect(within(dialog).queryByText(reason)).toBeNull();
  });

  it("says why the keyring cannot keep the key and connects for this session only", async () => {
    const reason = "No desktop session bus: the keyring is unavailable. You can connect for this session only.";
    const { sent } = await start({ connected: false, keyringUnavailable: reason });
    fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    const keep = screen.getByLabelText("Save securely in keyring") as HTMLInputElement;
    expect(keep.checked).toBe(false);
    expect(keep.disabled).toBe(true);
    expect(screen.getByText(reason)).toBeTruthy();
    fireEvent.change(screen.getByLabelText("Stability API key"), { target: { value: "sk-9" } });
    fireEvent.click(screen.getByRole("button", { name: "Connect" }));
    expect(sent()).toContainEqual({ type: "connect", key: "sk-9", remember: false });
  });
});

describe("panels", () => {
  it("give focus back when they close; the save panel closes itself when the save finished", async () => {
    const { sent, emitState } = await start({ hasPreset: true, presetSaveId: 4 });
    const settings = screen.getByRole("button", { name: "Settings" });
    settings.focus();
    fireEvent.click(settings);
    fireEvent.click(await screen.findByRole("button", { name: "Close" }));
    expect(document.activeElement).toBe(settings);

    const save = screen.getByRole("button", { name: "Save kit preset" });
    save.focus();
    fireEvent.click(save);
    expect(screen.getByRole("heading", { name: "Update Kit Preset" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    expect(sent()).toContainEqual({
      type: "savePreset",
      title: base.title,
      description: base.description,
      saveAs: false,
    });
    await emitState({ hasPreset: true, presetSaveId: 5 });
    expect(screen.queryByRole("heading", { name: "Update Kit Preset" })).toBeNull();
    expect(document.activeElement).toBe(save);
  });
});

describe("the pad editor in the shell", () => {
  const editor = () => screen.queryByRole("region", { name: "Pad 1 editor" });

  it("asks before Escape loses an unsaved title, and closes on Discard", async () => {
    const { sent } = await start();
    fireEvent.click(screen.getByRole("button", { name: "Pad 1 settings" }));
    fireEvent.change(screen.getByLabelText("Sample title"), { target: { value: "Kick 2" } });
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    fireEvent.click(await screen.findByRole("button", { name: "Keep editing" }));
    expect(editor()).not.toBeNull();
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    fireEvent.click(await screen.findByRole("button", { name: "Discard" }));
    expect(editor()).toBeNull();
    expect(sent().filter((command) => command.type === "discardPadEdit")).toHaveLength(1);
  });

  it("plays the on-screen keyboard over the open editor, which stays open", async () => {
    const { sent } = await start();
    fireEvent.click(screen.getByRole("button", { name: "Pad 1 settings" }));
    const opener = screen.getByRole("button", { name: "On-screen keyboard" });
    opener.focus();
    fireEvent.click(opener);
    fireEvent.pointerDown(await screen.findByRole("button", { name: "C1 (36), pad 1" }), { button: 0 });
    fireEvent.pointerUp(screen.getByRole("button", { name: "C1 (36), pad 1" }));
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    expect(screen.queryByRole("dialog", { name: "MIDI Settings" })).toBeNull();
    expect(editor()).not.toBeNull();
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "On-screen keyboard" }));
    expect(sent().filter((command) => ["noteOn", "noteOff", "discardPadEdit"].includes(command.type))).toEqual([
      { type: "noteOn", note: 36 },
      { type: "noteOff", note: 36 },
    ]);
  });
});

describe("MIDI dialog", () => {
  it("toggles learning per pad and ends it when closed", async () => {
    const { sent, emitState } = await start();
    fireEvent.click(screen.getByRole("button", { name: "MIDI settings and keyboard" }));
    fireEvent.click(screen.getAllByRole("button", { name: "Learn" })[2]!);
    await emitState({ learningPad: 2 });
    fireEvent.click(screen.getByRole("button", { name: "Play a note..." }));
    fireEvent.click(screen.getAllByRole("button", { name: "Learn" })[0]!);
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(sent().filter((command) => command.type === "learn")).toEqual([
      { type: "learn", index: 2 },
      { type: "learn", index: -1 },
      { type: "learn", index: 0 },
      { type: "learn", index: -1 },
    ]);
  });

  it("releases a held key on window blur and plays a keyboard activation once", async () => {
    const { sent } = await start();
    fireEvent.click(screen.getByRole("button", { name: "MIDI settings and keyboard" }));
    fireEvent.pointerDown(screen.getByRole("button", { name: "C3 (60)" }), { button: 0 });
    fireEvent.pointerDown(screen.getByRole("button", { name: "D3 (62)" }), { button: 0 });
    fireEvent.blur(window);
    fireEvent.blur(window);
    fireEvent.click(screen.getByRole("button", { name: "E3 (64)" }), { detail: 0 });
    expect(sent().filter((command) => command.type.startsWith("note"))).toEqual([
      { type: "noteOn", note: 60 },
      { type: "noteOff", note: 60 },
      { type: "noteOn", note: 62 },
      { type: "noteOff", note: 62 },
      { type: "noteOn", note: 64 },
      { type: "noteOff", note: 64 },
    ]);
  });
});

describe("pads and mixer", () => {
  it("marks the pad whose finished take waits, and opens that pad's editor from the mark", async () => {
    await start({ pads: base.pads.map((pad, index) => ({ ...pad, takeWaiting: index === 2 })) });
    const marks = screen.getAllByRole("button", { name: /take waiting/ });
    expect(marks.map((mark) => mark.getAttribute("aria-label"))).toEqual(["Pad 3: take waiting — open to audition it"]);
    expect(marks[0]!.textContent).toContain("Take waiting");
    // It sits in pad 3's own cell, beside the button that plays that pad.
    const cell = marks[0]!.closest(".pad") as HTMLElement;
    expect(within(cell).getByRole("button", { name: /^Play pad 3:/ })).toBeTruthy();
    fireEvent.click(marks[0]!);
    expect(await screen.findByRole("region", { name: "Pad 3 editor" })).toBeTruthy();
  });

  // The page reports only where the files landed; the native side decides what they do. When a file waits as
  // a pad's candidate, the editor opens where it is auditioned and saved, not on the present sample's
  // settings.
  it("reports the pad a drop landed on, and opens the pad editor on Generate when the native side asks", async () => {
    const { juce, sent } = await start();
    const cell = document.querySelector('[data-pad-index="1"]') as HTMLElement;
    const elementFromPoint = vi.fn(() => cell);
    Object.defineProperty(document, "elementFromPoint", { value: elementFromPoint, configurable: true });
    try {
      await act(async () => juce.emit("filesDropped", { dropId: 5, x: 40, y: 60, count: 1 }));
      expect(elementFromPoint).toHaveBeenCalledWith(40, 60);
      expect(sent()).toContainEqual({ type: "placeDrop", dropId: 5, index: 1 });
      expect(screen.queryByRole("region", { name: "Pad 2 editor" })).toBeNull();
      await act(async () => juce.emit("openPadEditor", { index: 1 }));
      const editor = await screen.findByRole("region", { name: "Pad 2 editor" });
      expect(within(editor).getByRole("tab", { name: "Generate" }).getAttribute("aria-selected")).toBe("true");
      expect(within(editor).getByRole("button", { name: "Load audio file…" })).toBeTruthy();
    } finally {
      Reflect.deleteProperty(document, "elementFromPoint");
    }
  });

  it("opens an empty pad's editor on Generate when the pad is clicked", async () => {
    const { sent } = await start();
    fireEvent.click(screen.getByRole("button", { name: "Open pad 8 (empty, G1) to load or generate a sound" }));
    const editor = await screen.findByRole("region", { name: "Pad 8 editor" });
    expect(within(editor).getByRole("button", { name: "Load audio file…" })).toBeTruthy();
    expect(sent().filter((command) => command.type === "trigger")).toEqual([]);
  });

  it("flashes a pad when its hit counter changes, not on the first meters object", async () => {
    const { juce } = await start();
    const meters = (hits: number[]) => ({
      peaks: [0, 0],
      hits,
      padPeaks: Array.from({ length: 8 }, () => [0, 0]),
      preview: { draftId: "", source: "saved", revision: 0, positionFrame: 0, playing: false },
    });
    await act(async () => juce.emit("meters", meters([5, 0, 0, 0, 0, 0, 0, 0])));
    expect(document.querySelectorAll(".pad-flash")).toHaveLength(0);
    await act(async () => juce.emit("meters", meters([5, 0, 1, 0, 0, 0, 0, 0])));
    const flashes = Array.from(document.querySelectorAll(".pad-flash"));
    expect(flashes.map((flash) => flash.closest(".pad")?.querySelector(".pad-title")?.textContent)).toEqual([
      "Closed Hat",
    ]);
  });

  it("ends a fader drag when the window loses focus and a knob drag on release", async () => {
    const { sent } = await start();
    fireEvent.click(screen.getByRole("button", { name: "Show mixer" }));
    const fader = screen.getByRole("slider", { name: "Pad 1 volume" });
    fader.getBoundingClientRect = () => ({ height: 200 }) as DOMRect;
    fireEvent.pointerDown(fader, { button: 0, clientX: 0, clientY: 100 });
    fireEvent.pointerMove(fader, { clientX: 0, clientY: 90 });
    fireEvent.blur(window);
    const knob = screen.getByRole("slider", { name: "Master volume" });
    fireEvent.pointerDown(knob, { button: 0, clientX: 0, clientY: 0 });
    fireEvent.pointerMove(knob, { clientX: 5, clientY: -5 });
    fireEvent.pointerUp(knob);
    fireEvent.keyDown(knob, { key: "ArrowDown", shiftKey: true });
    fireEvent.doubleClick(fader);
    const gestures = sent().filter((command) => /^(mix|gain)/.test(String(command.type)));
    expect(gestures).toEqual([
      { type: "mixStart", index: 0, control: "gainDb" },
      { type: "mix", index: 0, control: "gainDb", value: 1.2 },
      { type: "mixEnd", index: 0, control: "gainDb" },
      { type: "gainStart" },
      { type: "gain", value: -4 },
      { type: "gainEnd" },
      // The key steps from what the drag sent: no state confirmed -4 yet.
      { type: "gain", value: -4.1 },
      { type: "mix", index: 0, control: "gainDb", value: 0 },
    ]);
  });
});

describe("mix controls step from the value they sent, not the last state", () => {
  const mixSent = (sent: () => { type: string }[]) =>
    sent()
      .filter((command) => /^(mix|gain)$/.test(command.type))
      .map((command) => {
        const { type: _type, ...rest } = command as Record<string, unknown>;
        return rest;
      });

  it.each([
    ["Master volume", "ArrowUp", [{ value: -5 }, { value: -4 }]],
    [
      "Pad 2 volume",
      "ArrowUp",
      [
        { index: 1, control: "gainDb", value: -2.5 },
        { index: 1, control: "gainDb", value: -1.5 },
      ],
    ],
    [
      "Pad 2 pan",
      "ArrowLeft",
      [
        { index: 1, control: "pan", value: 0.05 },
        { index: 1, control: "pan", value: 0 },
      ],
    ],
  ])("%s: two quick %s presses with no state between step twice", async (name, key, expected) => {
    const { sent } = await start();
    fireEvent.click(screen.getByRole("button", { name: "Show mixer" }));
    const control = screen.getByRole("slider", { name });
    fireEvent.keyDown(control, { key });
    fireEvent.keyDown(control, { key });
    expect(mixSent(sent)).toEqual(expected);
    expect(Number(control.getAttribute("aria-valuenow"))).toBe(expected[1]!.value);
  });

  it("a double press on M or S toggles twice", async () => {
    const { sent } = await start();
    fireEvent.click(screen.getByRole("button", { name: "Show mixer" }));
    fireEvent.click(screen.getByRole("button", { name: "Mute pad 1" }));
    // The button already shows what was sent.
    fireEvent.click(screen.getByRole("button", { name: "Unmute pad 1" }));
    fireEvent.click(screen.getByRole("button", { name: "Solo pad 2" }));
    fireEvent.click(screen.getByRole("button", { name: "Unsolo pad 2" }));
    expect(mixSent(sent)).toEqual([
      { index: 0, control: "mute", value: true },
      { index: 0, control: "mute", value: false },
      { index: 1, control: "solo", value: true },
      { index: 1, control: "solo", value: false },
    ]);
  });

  it("a re-grabbed fader starts from the value its last drag sent", async () => {
    const { sent } = await start();
    fireEvent.click(screen.getByRole("button", { name: "Show mixer" }));
    const fader = screen.getByRole("slider", { name: "Pad 1 volume" });
    fader.getBoundingClientRect = () => ({ height: 200 }) as DOMRect;
    for (let grab = 0; grab < 2; ++grab) {
      fireEvent.pointerDown(fader, { button: 0, clientX: 0, clientY: 100 });
      fireEvent.pointerMove(fader, { clientX: 0, clientY: 90 });
      fireEvent.pointerUp(fader);
    }
    expect(mixSent(sent).map((command) => command.value)).toEqual([1.2, 2.4]);
    expect(fader.getAttribute("aria-valuenow")).toBe("2.4");
  });

  it("keeps the sent value over older states, gives way to the state that confirms it, then follows states", async () => {
    const { emitState } = await start();
    const knob = screen.getByRole("slider", { name: "Master volume" });
    fireEvent.keyDown(knob, { key: "ArrowUp" });
    fireEvent.keyDown(knob, { key: "ArrowUp" });
    await emitState({ gainDb: -5 }); // the state of the first press only
    expect(knob.getAttribute("aria-valuenow")).toBe("-4");
    await emitState({ gainDb: -4.0000001 }); // a float's round trip still confirms it
    await emitState({ gainDb: -12 }); // then host automation moves it
    expect(knob.getAttribute("aria-valuenow")).toBe("-12");
  });

  it("gives way to the state after a short while when no state confirms the sent value", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const { emitState } = await start();
    fireEvent.click(screen.getByRole("button", { name: "Show mixer" }));
    const mute = screen.getByRole("button", { name: "Mute pad 1" });
    fireEvent.click(mute);
    const knob = screen.getByRole("slider", { name: "Master volume" });
    fireEvent.keyDown(knob, { key: "End" });
    // The native side refused both: its states keep the old values.
    await emitState({ gainDb: -6, title: "Still" });
    expect(knob.getAttribute("aria-valuenow")).toBe("6");
    expect(mute.getAttribute("aria-pressed")).toBe("true");
    await act(async () => vi.advanceTimersByTime(1000));
    expect(knob.getAttribute("aria-valuenow")).toBe("-6");
    expect(mute.getAttribute("aria-pressed")).toBe("false");
  });
});

describe("a hidden editor idles", () => {
  const show = (state: "hidden" | "visible") =>
    act(() => {
      Object.defineProperty(document, "visibilityState", { configurable: true, get: () => state });
      document.dispatchEvent(new Event("visibilitychange"));
    });
  afterEach(() => {
    delete (document as { visibilityState?: unknown }).visibilityState;
  });

  const meters = (level: number, hits: number[] = [0, 0, 0, 0, 0, 0, 0, 0]) => ({
    peaks: [level, level],
    hits,
    padPeaks: Array.from({ length: 8 }, () => [level, level]),
    preview: { draftId: "", source: "saved", revision: 0, positionFrame: 0, playing: false },
  });

  it("flashes no hits while hidden, nor on return for hits counted meanwhile", async () => {
    resetMeters(); // earlier tests' hit counters
    const { juce } = await start();
    await act(async () => juce.emit("meters", meters(0)));
    show("hidden");
    await act(async () => juce.emit("meters", meters(0, [1, 0, 0, 0, 0, 0, 0, 0])));
    expect(document.querySelectorAll(".pad-flash")).toHaveLength(0);
    show("visible");
    await act(async () => juce.emit("meters", meters(0, [1, 0, 0, 0, 0, 0, 0, 0])));
    expect(document.querySelectorAll(".pad-flash")).toHaveLength(0);
    await act(async () => juce.emit("meters", meters(0, [1, 1, 0, 0, 0, 0, 0, 0])));
    expect(document.querySelectorAll(".pad-flash")).toHaveLength(1);
  });

  it("draws no meters or peak holds while hidden, and follows meters again once shown", async () => {
    const { juce } = await start();
    fireEvent.click(screen.getByRole("button", { name: "Show mixer" }));
    await act(async () => juce.emit("meters", meters(0)));
    // The peak readout, whose tool tip is the page's own (no title attribute).
    const peak = () => screen.getByRole("group", { name: "Kick" }).querySelector(".readout.peak")?.textContent;
    show("hidden");
    await act(async () => juce.emit("meters", meters(0.5)));
    expect(peak()).toBe("−∞");
    show("visible");
    await act(async () => juce.emit("meters", meters(0.5)));
    expect(peak()).toBe("-6.0");
  });

  it("pauses the notification's timer and the page's animations while hidden", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    const { emitState } = await start();
    await emitState({ status: "Kit saved.", statusType: "success", statusId: 2 });
    await act(async () => vi.advanceTimersByTime(4000));
    show("hidden");
    expect(document.documentElement.hasAttribute("data-page-hidden")).toBe(true);
    await act(async () => vi.advanceTimersByTime(60000));
    expect(politeText()).toBe("Kit saved.");

    show("visible");
    expect(document.documentElement.hasAttribute("data-page-hidden")).toBe(false);
    await act(async () => vi.advanceTimersByTime(1900));
    expect(politeText()).toBe("Kit saved.");
    await act(async () => vi.advanceTimersByTime(100));
    expect(politeText()).toBe("");
  });
});
