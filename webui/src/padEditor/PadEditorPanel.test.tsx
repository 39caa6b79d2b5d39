import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ShellContext } from "../bridge/shell";
import type { Shell } from "../bridge/shell";
import { installFakeJuce, removeFakeJuce } from "../test/fakeJuce";
import { publishMeters, resetMeters } from "../bridge/meters";
import type { DraftState, EditorState, MetersState, PadState } from "../bridge/schema";
import { PadEditorPanel } from "./PadEditorPanel";
import type { PadEditorPanelProps } from "./PadEditorPanel";
import { makeDraft, makePad, makeState, makeWaveform } from "../test/fixtures";
import "../test/pointer";

let juce: ReturnType<typeof installFakeJuce>;
// Read field by field, whatever the command.
let sent: Record<string, unknown>[];
let shell: Shell;
beforeEach(() => {
  juce = installFakeJuce();
  sent = [];
  shell = {
    send: async (command) => {
      sent.push({ ...command });
      return true;
    },
    commandError: "",
    notify: () => {},
    tourStep: null,
  };
});
afterEach(() => {
  cleanup();
  removeFakeJuce();
  resetMeters();
});

const kickPads = () =>
  Array.from({ length: 8 }, (_, index) =>
    makePad({ note: 36 + index, populated: index === 0, title: index === 0 ? "Kick" : "", prompt: "kick" }),
  );

function mount(props: Partial<PadEditorPanelProps> & { state: EditorState }) {
  const all: PadEditorPanelProps = { pad: 0, onClose: vi.fn(), ...props };
  const first = sent.length;
  const view = render(
    <ShellContext.Provider value={shell}>
      <PadEditorPanel {...all} />
    </ShellContext.Provider>,
  );
  // The panel follows the meters store, as in the page.
  const update = (state: EditorState, meters: MetersState | null = null) => {
    if (meters !== null) act(() => publishMeters(meters));
    view.rerender(
      <ShellContext.Provider value={shell}>
        <PadEditorPanel {...all} state={state} />
      </ShellContext.Provider>,
    );
  };
  const draftId = (sent[first]?.draftId as string | undefined) ?? "";
  return { ...view, update, draftId, props: all };
}

const withDraft = (id: string, draft: Partial<DraftState> = {}, over: Partial<EditorState> = {}) =>
  makeState({ pads: kickPads(), draft: makeDraft({ id, ...draft }), ...over });

describe("pad editor lifecycle", () => {
  it("brackets every opening with its own draft id", () => {
    const first = mount({ state: makeState({ pads: kickPads() }) });
    first.unmount();
    const second = mount({ state: makeState({ pads: kickPads() }) });
    second.unmount();
    const ids = sent.map((command) => [command.type, command.draftId]);
    expect(ids).toEqual([
      ["beginPadEdit", first.draftId],
      ["discardPadEdit", first.draftId],
      ["beginPadEdit", second.draftId],
      ["discardPadEdit", second.draftId],
    ]);
    expect(first.draftId).not.toBe(second.draftId);
    expect(sent[0]).toEqual({ type: "beginPadEdit", index: 0, draftId: first.draftId });
  });

  it("finishes when the draft is saved (onSaved) or goes away (onClose)", () => {
    const onSaved = vi.fn();
    const saved = mount({ state: makeState({ pads: kickPads() }), onSaved });
    saved.update(withDraft(saved.draftId));
    saved.update(withDraft(saved.draftId, { saved: true }));
    expect(onSaved).toHaveBeenCalledTimes(1);
    expect(saved.props.onClose).not.toHaveBeenCalled();
    saved.unmount();

    sent = [];
    const gone = mount({ state: makeState({ pads: kickPads() }) });
    // Another opening's draft is not this panel's: nothing happens until its own draft came and went.
    gone.update(withDraft("someone-else"));
    expect(gone.props.onClose).not.toHaveBeenCalled();
    gone.update(withDraft(gone.draftId));
    gone.update(makeState({ pads: kickPads() }));
    expect(gone.props.onClose).toHaveBeenCalledTimes(1);
  });

  it("takes the draft's track type once", () => {
    const panel = mount({ state: makeState({ pads: kickPads() }), initialView: "generate" });
    panel.update(withDraft(panel.draftId, { trackType: "SFX" }));
    const type = screen.getByLabelText("Sample type") as HTMLSelectElement;
    expect(type.value).toBe("SFX");
    fireEvent.change(type, { target: { value: "Music" } });
    panel.update(withDraft(panel.draftId, { trackType: "SFX", revision: 0 }, { statusId: 9 }));
    expect(type.value).toBe("Music");
  });
});

describe("waveforms", () => {
  const waveCalls = () => juce.invocations.filter((call) => call.name === "getWaveform");
  const answerWave = (source: string, result: unknown) =>
    act(async () => {
      const call = waveCalls()
        .filter((entry) => entry.params[1] === source)
        .pop();
      if (call !== undefined) juce.complete(call.resultId, result);
    });

  it("loads the saved sample, shows a malformed answer as an error and retries", async () => {
    const panel = mount({ state: makeState({ pads: kickPads() }), initialView: "edit" });
    panel.update(withDraft(panel.draftId));
    expect(waveCalls().map((call) => call.params)).toEqual([[panel.draftId, "saved"]]);
    await act(async () =>
      juce.answer("getWaveform", { revision: 0, sampleRate: 48000, totalFrames: 10, peaks: [[1]] }),
    );
    expect(screen.getByRole("alert").textContent).toContain(
      "Could not load the sample preview. Retry loading the preview.",
    );
    fireEvent.click(screen.getByRole("button", { name: "Retry preview" }));
    await act(async () => juce.answer("getWaveform", null));
    expect(screen.getByRole("alert").textContent).toContain("The sample preview is unavailable.");
    fireEvent.click(screen.getByRole("button", { name: "Retry preview" }));
    await act(async () => juce.answer("getWaveform", makeWaveform({ totalFrames: 4800 })));
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByLabelText("Preview time").textContent).toBe("0:00.0 / 0:00.1");
  });

  it("saves an edit ending at 0 with the saved sample's length", async () => {
    const panel = mount({ state: makeState({ pads: kickPads() }), initialView: "edit" });
    panel.update(withDraft(panel.draftId));
    await act(async () => juce.answer("getWaveform", makeWaveform({ totalFrames: 96000 })));
    sent = [];
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Save Edit" })));
    expect(sent).toEqual([
      {
        type: "preview",
        draftId: panel.draftId,
        source: "saved",
        revision: 0,
        action: "stop",
        startFrame: 0,
        endFrame: 96000,
      },
      { type: "savePadDraft", draftId: panel.draftId, section: "trim", trimStartFrame: 0, trimEndFrame: 96000 },
    ]);
  });

  it("drops a take's waveform after a regeneration until the new one is loaded", async () => {
    const panel = mount({ state: makeState({ pads: kickPads() }), initialView: "generate" });
    panel.update(withDraft(panel.draftId, { hasCandidate: true, revision: 1 }));
    await answerWave("saved", makeWaveform({ revision: 0 }));
    await answerWave("generated", makeWaveform({ revision: 1, totalFrames: 48000 }));
    expect(screen.getByLabelText("Preview time").textContent).toBe("0:00.0 / 0:01.0");
    panel.update(withDraft(panel.draftId, { hasCandidate: true, revision: 2 }));
    expect(waveCalls().pop()?.params).toEqual([panel.draftId, "generated"]);
    expect(screen.queryByRole("slider", { name: "Preview position" })).toBeNull();
    await answerWave("generated", makeWaveform({ revision: 2, totalFrames: 96000 }));
    expect(screen.getByLabelText("Preview time").textContent).toBe("0:00.0 / 0:02.0");
  });

  it("shows playback only from this draft's matching preview", async () => {
    const panel = mount({ state: makeState({ pads: kickPads() }), initialView: "edit" });
    const state = withDraft(panel.draftId);
    panel.update(state);
    await act(async () => juce.answer("getWaveform", makeWaveform({ totalFrames: 96000 })));
    const meters = (preview: Partial<MetersState["preview"]>): MetersState => ({
      peaks: [0, 0],
      hits: [0, 0, 0, 0, 0, 0, 0, 0],
      padPeaks: Array.from({ length: 8 }, () => [0, 0] as [number, number]),
      preview: {
        draftId: panel.draftId,
        source: "saved",
        revision: 0,
        positionFrame: 48000,
        playing: true,
        ...preview,
      },
    });
    panel.update(state, meters({ source: "generated" }));
    expect(screen.getByRole("button", { name: "Play preview" })).toBeTruthy();
    panel.update(state, meters({}));
    expect(screen.getByRole("button", { name: "Pause preview" })).toBeTruthy();
    expect(screen.getByLabelText("Preview time").textContent).toBe("0:01.0 / 0:02.0");
    // Meters of another draft leave the last matching preview in place.
    panel.update(state, meters({ draftId: "other", playing: false }));
    expect(screen.getByRole("button", { name: "Pause preview" })).toBeTruthy();
  });
});

describe("commands", () => {
  it("sends the editable copy with Generate, and stops before every view change", async () => {
    const panel = mount({ state: makeState({ pads: kickPads() }) });
    panel.update(withDraft(panel.draftId, {}, { statusId: 2 }));
    sent = [];
    fireEvent.mouseDown(screen.getByRole("tab", { name: "Generate" }));
    expect(sent.map((command) => [command.type, command.action])).toEqual([["preview", "stop"]]);
    fireEvent.change(screen.getByLabelText("Prompt"), { target: { value: "a deep kick" } });
    fireEvent.change(screen.getByLabelText("Duration"), { target: { value: "7" } });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Generate" })));
    expect(sent.pop()).toEqual({
      type: "generatePreview",
      draftId: panel.draftId,
      prompt: "a deep kick",
      trackType: "Instrument",
      seconds: 7,
    });
  });

  it.each([
    ["Generate", {}],
    ["Regenerate", { hasCandidate: true, revision: 1 }],
  ])("%s stops the preview before it generates", async (label, draft) => {
    const panel = mount({ state: makeState({ pads: kickPads() }), initialView: "generate" });
    panel.update(withDraft(panel.draftId, draft));
    sent = [];
    await act(async () => fireEvent.click(screen.getByRole("button", { name: label })));
    expect(sent.map((command) => [command.type, command.action, command.draftId])).toEqual([
      ["preview", "stop", panel.draftId],
      ["generatePreview", undefined, panel.draftId],
    ]);
  });

  // A new sample's range is a trim only when it cuts the take; the whole take is saved as 0..0, "untrimmed".
  it.each([
    ["the whole take", 0, 0, []],
    ["the end cut", 0, 91200, [["Trim end", "ArrowLeft"]]],
    ["the start cut", 4800, 96000, [["Trim start", "ArrowRight"]]],
    [
      "a cut undone",
      0,
      0,
      [
        ["Trim end", "ArrowLeft"],
        ["Trim end", "End"],
      ],
    ],
  ] as [string, number, number, [string, string][]][])(
    "saves a new sample with %s as %i..%i",
    async (_name, start, end, keys) => {
      const panel = mount({ state: makeState({ pads: kickPads() }), pad: 1 });
      const take = withDraft(panel.draftId, { index: 1, hasCandidate: true, revision: 1 });
      panel.update(take);
      await act(async () => juce.answer("getWaveform", makeWaveform({ revision: 1, totalFrames: 96000 })));
      for (const [name, key] of keys) fireEvent.keyDown(screen.getByRole("slider", { name }), { key });
      fireEvent.click(screen.getByRole("button", { name: "Accept & Continue" }));
      sent = [];
      await act(async () => fireEvent.click(screen.getByRole("button", { name: "Save" })));
      expect(sent.pop()).toMatchObject({
        type: "savePadDraft",
        section: "new",
        trimStartFrame: start,
        trimEndFrame: end,
      });
    },
  );

  it("asks before clearing and shows the command error first in the alert line", async () => {
    shell.commandError = "Invalid editor request.";
    const panel = mount({ state: makeState({ pads: kickPads() }) });
    panel.update(withDraft(panel.draftId, {}, { status: "Pad saved.", statusType: "error", statusId: 4 }));
    expect(screen.getByRole("alert").textContent).toBe("Invalid editor request.");
    fireEvent.click(screen.getByRole("button", { name: "Clear pad" }));
    expect(screen.getByRole("dialog").textContent).toContain(
      "This removes “Kick” and any unsaved edits from this pad. The MIDI note and voice mode will be kept.",
    );
    sent = [];
    await act(async () => fireEvent.click(screen.getAllByRole("button", { name: "Clear pad" }).pop() as HTMLElement));
    expect(sent.map((command) => [command.type, command.section ?? command.action])).toEqual([
      ["preview", "stop"],
      ["savePadDraft", "clear"],
    ]);
  });
});

describe("sound controls", () => {
  const shapedPads = (over: Partial<PadState>) =>
    kickPads().map((pad, index) => (index === 0 ? { ...pad, ...over } : pad));

  function open(over: Partial<PadState> = {}) {
    const panel = mount({ state: makeState({ pads: shapedPads(over) }), initialView: "configure" });
    panel.update(withDraft(panel.draftId, {}, { pads: shapedPads(over) }));
    sent = [];
    return panel;
  }

  const slider = (name: string) => screen.getByRole("slider", { name });
  const shape = { type: "padShape", index: 0, attackMs: 0, reverse: false, chokeGroup: 0, velocity: 1, output: 0 };

  it.each([
    [7, "+7 st"],
    [-0.35, "-0.35 st"],
    [3.25, "+3 st 25 ct"],
    [0, "0 st"],
    [-24, "-24 st"],
  ])("shows a tune of %f as %s", (tune, text) => {
    open({ tune });
    expect(slider("Pad 1 tune").getAttribute("aria-valuetext")).toBe(text);
  });

  it.each([
    [0, "Off"],
    [250, "250 ms"],
    [1500, "1.50 s"],
  ])("shows a decay of %f as %s", (decayMs, text) => {
    open({ decayMs });
    expect(slider("Pad 1 decay").getAttribute("aria-valuetext")).toBe(text);
  });

  it("moves the tune and decay host parameters by keys, Shift for fine steps, double-click to reset", () => {
    open({ tune: 7, decayMs: 250 });
    fireEvent.keyDown(slider("Pad 1 tune"), { key: "ArrowUp" });
    fireEvent.keyDown(slider("Pad 1 tune"), { key: "ArrowDown", shiftKey: true });
    fireEvent.doubleClick(slider("Pad 1 tune"));
    fireEvent.keyDown(slider("Pad 1 decay"), { key: "End" });
    fireEvent.keyDown(slider("Pad 1 decay"), { key: "Home" });
    fireEvent.doubleClick(slider("Pad 1 decay"));
    expect(sent).toEqual([
      { type: "mix", index: 0, control: "tune", value: 8 },
      { type: "mix", index: 0, control: "tune", value: 7.99 },
      { type: "mix", index: 0, control: "tune", value: 0 },
      { type: "mix", index: 0, control: "decay", value: 30000 },
      { type: "mix", index: 0, control: "decay", value: 0 },
      { type: "mix", index: 0, control: "decay", value: 0 },
    ]);
  });

  it("drags the tune as one host gesture", () => {
    open();
    const knob = slider("Pad 1 tune");
    fireEvent.pointerDown(knob, { button: 0, clientX: 100, clientY: 100 });
    fireEvent.pointerMove(knob, { clientX: 100, clientY: 90 });
    fireEvent.pointerUp(knob);
    expect(sent).toEqual([
      { type: "mixStart", index: 0, control: "tune" },
      { type: "mix", index: 0, control: "tune", value: 1 },
      { type: "mixEnd", index: 0, control: "tune" },
    ]);
  });

  it("sends the pad's whole shape with each change of attack, velocity, reverse, choke group and output", () => {
    open({ chokeGroup: 2, output: 1 });
    const base = { ...shape, chokeGroup: 2, output: 1 };
    fireEvent.keyDown(slider("Pad 1 attack"), { key: "ArrowUp" });
    fireEvent.keyDown(slider("Pad 1 attack"), { key: "ArrowUp", shiftKey: true });
    fireEvent.keyDown(slider("Pad 1 velocity"), { key: "ArrowDown" });
    fireEvent.doubleClick(slider("Pad 1 velocity"));
    fireEvent.click(screen.getByRole("button", { name: "Reverse pad 1" }));
    fireEvent.change(screen.getByLabelText("Pad 1 choke group"), { target: { value: "8" } });
    fireEvent.change(screen.getByLabelText("Pad 1 output"), { target: { value: "0" } });
    expect(sent).toEqual([
      { ...base, attackMs: 10 },
      { ...base, attackMs: 11 },
      { ...base, velocity: 0.95 },
      { ...base, velocity: 1 },
      { ...base, reverse: true },
      { ...base, reverse: true, chokeGroup: 8 },
      { ...base, reverse: true, output: 0 },
    ]);
    expect(screen.getByRole("button", { name: "Reverse pad 1" }).getAttribute("aria-pressed")).toBe("true");
  });

  it("names the choke groups and outputs", () => {
    open();
    const texts = (label: string) =>
      Array.from((screen.getByLabelText(label) as HTMLSelectElement).options).map((option) => option.text);
    expect(texts("Pad 1 choke group")).toEqual(["None", "1", "2", "3", "4", "5", "6", "7", "8"]);
    expect(texts("Pad 1 output")).toEqual([
      "Main",
      "Pad 1",
      "Pad 2",
      "Pad 3",
      "Pad 4",
      "Pad 5",
      "Pad 6",
      "Pad 7",
      "Pad 8",
    ]);
  });
});

// Pad 2's draft holding "Big Snare.aiff" as its candidate, as the native side reports it.
const fileCandidate = (id: string) =>
  makeDraft({
    id,
    index: 1,
    revision: 1,
    hasCandidate: true,
    sourceFile: "Big Snare.aiff",
    candidateTitle: "Big Snare",
  });

describe("the user's own audio file", () => {
  it("asks the native side for its file dialog and shows the candidate's file and proposed title", async () => {
    const state = makeState({ pads: Array.from({ length: 8 }, () => makePad()) });
    const view = mount({ state, pad: 1 });
    const load = screen.getByRole("button", { name: "Load audio file…" });
    view.update({ ...state, draft: makeDraft({ id: view.draftId, index: 1 }) });
    await act(async () => {
      fireEvent.click(load);
      await Promise.resolve();
    });
    expect(sent).toContainEqual({ type: "loadAudioFile", draftId: view.draftId, index: 1 });
    // The page learns only the file's name, never a path.
    view.update({
      ...state,
      draft: fileCandidate(view.draftId),
    });
    expect(screen.getByTestId("candidate-source").textContent).toBe("From file: Big Snare.aiff");
  });

  // The title field names what Configure saves: a new sample on an empty pad, the present sample on a pad that
  // has one (whose candidate, once saved, is named by its file on the native side).
  it.each([
    ["an empty pad proposes the file's name", false, "Big Snare"],
    ["a pad with a sample keeps its own title", true, "Kick"],
  ])("%s", async (_name, populated, title) => {
    const pads = kickPads().map((pad, index) =>
      index === 1 ? { ...pad, populated, title: populated ? "Kick" : "" } : pad,
    );
    const state = makeState({ pads });
    const view = mount({ state, pad: 1, initialView: "configure" });
    view.update({
      ...state,
      draft: fileCandidate(view.draftId),
    });
    expect(screen.getByTestId("candidate-source").textContent).toBe("From file: Big Snare.aiff");
    const field = screen.getByRole("textbox", { name: "Sample title" }) as HTMLInputElement;
    expect(field.value).toBe(title);
    if (!populated) return;
    sent = [];
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Save Configuration" })));
    expect(sent.pop()).toMatchObject({ type: "savePadDraft", section: "configure", title: "Kick" });
  });
});

describe("the panel's header", () => {
  it.each([
    ["a pad with a title", 0, "Pad 1 · Kick", true],
    ["a pad without one", 2, "Pad 3", false],
  ])("names %s and plays its saved sound through the pads' own command", (_name, pad, heading, populated) => {
    const view = mount({ state: makeState({ pads: kickPads() }), pad });
    view.update(withDraft(view.draftId, { index: pad }));
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe(heading);
    const play = screen.getByRole("button", { name: "Play pad" }) as HTMLButtonElement;
    expect(play.disabled).toBe(!populated);
    if (!populated) return;
    sent = [];
    fireEvent.pointerDown(play, { button: 0 });
    fireEvent.keyDown(play, { key: "Enter" });
    fireEvent.keyDown(play, { key: "Enter", repeat: true });
    expect(sent).toEqual([
      { type: "trigger", index: 0 },
      { type: "trigger", index: 0 },
    ]);
  });

  it("lets an unedited MIDI note follow the pad's, and keeps one the producer chose", () => {
    const view = mount({ state: makeState({ pads: kickPads() }), initialView: "configure" });
    const withNote = (note: number) => kickPads().map((pad, index) => (index === 0 ? { ...pad, note } : pad));
    view.update(withDraft(view.draftId, {}, { pads: withNote(36) }));
    const field = () => screen.getByLabelText("MIDI note") as HTMLSelectElement;
    view.update(withDraft(view.draftId, {}, { pads: withNote(40) }));
    expect(field().value).toBe("40");
    fireEvent.change(field(), { target: { value: "50" } });
    view.update(withDraft(view.draftId, {}, { pads: withNote(41) }));
    expect(field().value).toBe("50");
  });
});

describe("closing the panel", () => {
  const padsWith = (over: Partial<PadState>) =>
    kickPads().map((pad, index) => (index === 0 ? { ...pad, ...over } : pad));
  type Case = {
    name: string;
    draft?: Partial<DraftState>;
    state?: Partial<EditorState>;
    pad?: Partial<PadState>;
    edit?: () => void;
    asks: boolean;
    // The commands the close sends, after "Discard" when it asks.
    sends: string[];
  };
  const cases: Case[] = [
    { name: "nothing unsaved closes at once and discards the draft", asks: false, sends: ["discardPadEdit"] },
    {
      name: "an unsaved title asks, and Discard drops it with the draft",
      edit: () => fireEvent.change(screen.getByLabelText("Sample title"), { target: { value: "Kick 2" } }),
      asks: true,
      sends: ["discardPadEdit"],
    },
    {
      name: "an unsaved file candidate asks, and Discard drops it",
      draft: { hasCandidate: true, revision: 1, sourceFile: "Big Snare.aiff", candidateTitle: "Big Snare" },
      asks: true,
      sends: ["discardPadEdit"],
    },
    {
      name: "an unsaved generated take asks, and the native side keeps it waiting on the pad",
      draft: { hasCandidate: true, revision: 1 },
      asks: true,
      sends: ["discardPadEdit"],
    },
    {
      name: "a generation running here closes at once and goes on",
      state: { busy: true, generationPad: 0 },
      asks: false,
      sends: ["discardPadEdit"],
    },
    {
      name: "a generation to resume here closes at once and stays",
      state: { canResume: true, generationPad: 0 },
      asks: false,
      sends: ["discardPadEdit"],
    },
    {
      name: "a generation running here with an unsaved title asks, and goes on",
      state: { busy: true, generationPad: 0 },
      edit: () => fireEvent.change(screen.getByLabelText("Sample title"), { target: { value: "Kick 2" } }),
      asks: true,
      sends: ["discardPadEdit"],
    },
    {
      name: "a take waiting on the pad stays there",
      pad: { takeWaiting: true },
      asks: false,
      sends: ["discardPadEdit"],
    },
    {
      name: "a generation on another pad does not keep this draft",
      state: { busy: true, generationPad: 3 },
      asks: false,
      sends: ["discardPadEdit"],
    },
  ];

  it.each(cases)("$name", ({ draft, state, pad, edit, asks, sends }) => {
    const pads = padsWith(pad ?? {});
    let view: ReturnType<typeof mount> | null = null;
    const onClose = vi.fn(() => view?.unmount());
    view = mount({ state: makeState({ pads }), initialView: "configure", onClose });
    view.update(withDraft(view.draftId, draft ?? {}, { pads, ...state }));
    edit?.();
    sent = [];
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    if (asks) {
      const question = screen.getByRole("dialog", { name: "Discard unsaved changes?" });
      fireEvent.click(within(question).getByRole("button", { name: "Keep editing" }));
      expect(screen.queryByRole("dialog", { name: "Discard unsaved changes?" })).toBeNull();
      expect(onClose).not.toHaveBeenCalled();
      fireEvent.click(screen.getByRole("button", { name: "Close" }));
      fireEvent.click(screen.getByRole("button", { name: "Discard" }));
    } else expect(screen.queryByRole("dialog", { name: "Discard unsaved changes?" })).toBeNull();
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(sent.map((command) => command.type)).toEqual(sends);
    expect(sent.every((command) => command.type !== "cancel")).toBe(true);
  });

  it.each([
    ["a generated take", true, {}],
    ["a file candidate", false, { sourceFile: "Big Snare.aiff", candidateTitle: "Big Snare" }],
  ])("%s: Discard take offered %s", async (_name, offered, draft) => {
    const view = mount({ state: makeState({}), initialView: "generate" });
    view.update(withDraft(view.draftId, { hasCandidate: true, revision: 1, ...draft }));
    const discard = screen.queryByRole("button", { name: "Discard take" });
    expect(discard !== null).toBe(offered);
    if (discard === null) return;
    sent = [];
    fireEvent.click(discard);
    await waitFor(() => expect(sent).toContainEqual({ type: "discardTake", draftId: view.draftId }));
  });

  it("snaps a trim handle to the zero crossing the native side finds, only when asked", async () => {
    const view = mount({ state: makeState({ pads: kickPads() }), initialView: "edit" });
    view.update(withDraft(view.draftId));
    await act(async () => juce.answer("getWaveform", makeWaveform({ revision: 0, totalFrames: 96000 })));
    const start = screen.getByRole("slider", { name: "Trim start" });
    const crossings = () => juce.invocations.filter((call) => call.name === "getZeroCrossing");

    fireEvent.keyDown(start, { key: "ArrowRight", altKey: true }); // 1 ms: frame 48
    expect(start.getAttribute("aria-valuenow")).toBe("48");
    expect(crossings()).toEqual([]);

    fireEvent.click(screen.getByRole("checkbox", { name: "Snap to zero crossings" }));
    fireEvent.keyDown(start, { key: "ArrowRight", altKey: true });
    expect(crossings().map((call) => call.params)).toEqual([[view.draftId, "saved", 0, 96]]);
    await act(async () => juce.answer("getZeroCrossing", 90));
    expect(start.getAttribute("aria-valuenow")).toBe("90");
  });

  it("asks about a trim moved in the Edit view", async () => {
    let view: ReturnType<typeof mount> | null = null;
    const onClose = vi.fn(() => view?.unmount());
    view = mount({ state: makeState({ pads: kickPads() }), initialView: "edit", onClose });
    view.update(withDraft(view.draftId));
    await act(async () => juce.answer("getWaveform", makeWaveform({ totalFrames: 96000 })));
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(onClose).toHaveBeenCalledTimes(1);

    const again = mount({ state: makeState({ pads: kickPads() }), initialView: "edit", onClose });
    again.update(withDraft(again.draftId));
    await act(async () => juce.answer("getWaveform", makeWaveform({ totalFrames: 96000 })));
    fireEvent.keyDown(screen.getByRole("slider", { name: "Trim start" }), { key: "ArrowRight" });
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(screen.getByRole("dialog", { name: "Discard unsaved changes?" }).textContent).toContain("the trim you set");
  });
});
