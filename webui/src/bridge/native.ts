// The page's only link to the native side. The web view's integration script provides window.__JUCE__: a native
// function is called by emitting "__juce__invoke" {name, params, resultId}, and the native side answers by
// emitting "__juce__complete" {promiseId, result} with the same id. Events ("state", "meters") arrive through
// the same backend.

import type { Command, SampleRange } from "./commands";
import { parseDetails, parsePresets, parseState, parseStorage, parseWaveform } from "./schema";
import type { EditorState, ExportStorage, PresetDetails, PresetEntry, Waveform } from "./schema";

type Listener = (payload: unknown) => void;

interface JuceBackend {
  addEventListener(eventId: string, listener: Listener): unknown;
  removeEventListener(token: unknown): void;
  emitEvent(eventId: string, payload: unknown): void;
}

interface JuceGlobal {
  backend: JuceBackend;
  initialisationData?: { __juce__functions?: unknown };
}

declare global {
  interface Window {
    __JUCE__?: JuceGlobal;
  }
}

export const nativeFunctionNames = [
  "getState",
  "getPresets",
  "editorReady",
  "claimProductTour",
  "getPresetSamples",
  "armSampleDrag",
  "armPreviewDrag",
  "getExportStorage",
  "clearExports",
  "getWaveform",
  "getZeroCrossing",
  "command",
] as const;

export type NativeFunctionName = (typeof nativeFunctionNames)[number];

export const unavailableMessage = "The instrument interface is not available.";
export const invalidResponseMessage = "The plugin returned an invalid response.";

// An answer the schema refused, told apart from a failure the native side reported.
export class InvalidResponseError extends Error {
  constructor() {
    super(invalidResponseMessage);
    this.name = "InvalidResponseError";
  }
}

interface Channel {
  backend: JuceBackend;
  functions: ReadonlySet<string>;
  pending: Map<number, (result: unknown) => void>;
  nextId: number;
}

let channel: Channel | null = null;

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

// One channel per backend object, made on first use; a reloaded page gets a new backend and so a new channel.
function connect(): Channel | null {
  const juce = typeof window === "undefined" ? undefined : window.__JUCE__;
  if (juce === undefined || !isRecord(juce.backend)) return null;
  if (channel !== null && channel.backend === juce.backend) return channel;

  const listed = juce.initialisationData?.__juce__functions;
  const made: Channel = {
    backend: juce.backend,
    functions: new Set(Array.isArray(listed) ? listed.filter((name) => typeof name === "string") : []),
    pending: new Map(),
    nextId: 0,
  };
  juce.backend.addEventListener("__juce__complete", (payload) => {
    if (!isRecord(payload) || typeof payload.promiseId !== "number") return;
    const resolve = made.pending.get(payload.promiseId);
    if (resolve === undefined) return;
    made.pending.delete(payload.promiseId);
    resolve(payload.result);
  });
  channel = made;
  return made;
}

// Calls a native function and resolves with its completion value. A function the native side did not register
// would never complete, so it fails at once, as does a page shown outside the plug-in.
export function invoke(name: NativeFunctionName, ...params: unknown[]): Promise<unknown> {
  const link = connect();
  if (link === null || !link.functions.has(name)) return Promise.reject(new Error(unavailableMessage));
  return new Promise((resolve, reject) => {
    const resultId = link.nextId++;
    link.pending.set(resultId, resolve);
    try {
      link.backend.emitEvent("__juce__invoke", { name, params, resultId });
    } catch (error) {
      link.pending.delete(resultId);
      reject(error instanceof Error ? error : new Error(unavailableMessage));
    }
  });
}

export type NativeEvent =
  | "state"
  | "meters"
  | "padOverviews"
  | "fileDrag"
  | "filesDropped"
  | "openPadEditor"
  | "learnClash";

// Subscribes to a native event; returns the function that unsubscribes. Without a backend nothing arrives.
// The listener gets the object unread: it parses it (parseState, parseMeters) and decides what a broken one
// means. Anything but an object is not an event of ours and is dropped here.
export function subscribe(event: NativeEvent, listener: (payload: unknown) => void): () => void {
  const link = connect();
  if (link === null) return () => {};
  const backend = link.backend;
  const token = backend.addEventListener(event, (payload) => {
    if (isRecord(payload)) listener(payload);
  });
  return () => backend.removeEventListener(token);
}

// Functions that answer with a message: an empty string is success, any other string is the failure to show.
async function messageAnswer(answer: Promise<unknown>, invalid: string): Promise<void> {
  const message = await answer;
  if (typeof message !== "string") throw new Error(invalid);
  if (message !== "") throw new Error(message);
}

// The state as the schema reads it; a broken one fails like a failed call.
export async function getState(): Promise<EditorState> {
  const state = parseState(await invoke("getState"));
  if (state === null) throw new InvalidResponseError();
  return state;
}

export async function getPresets(): Promise<PresetEntry[]> {
  const presets = parsePresets(await invoke("getPresets"));
  if (presets === null) throw new InvalidResponseError();
  return presets;
}

// Its answer carries nothing.
export async function editorReady(): Promise<void> {
  await invoke("editorReady");
}

// True only when this call claimed the tour's first showing on this machine.
export async function claimProductTour(): Promise<boolean> {
  return (await invoke("claimProductTour")) === true;
}

// The preset's samples; rejects with the native failure message, or the invalid-response one.
export async function getPresetSamples(presetId: string): Promise<PresetDetails> {
  const answer = await invoke("getPresetSamples", presetId);
  if (typeof answer === "string") throw new Error(answer);
  const details = parseDetails(answer);
  if (details === null) throw new InvalidResponseError();
  return details;
}

export function armSampleDrag(presetId: string, pad: number, exportId: string): Promise<void> {
  return messageAnswer(invoke("armSampleDrag", presetId, pad, exportId), "Could not start the sample drag.");
}

export function armPreviewDrag(request: SampleRange): Promise<void> {
  return messageAnswer(invoke("armPreviewDrag", request), "Could not start the sample drag.");
}

export async function getExportStorage(): Promise<ExportStorage> {
  const storage = parseStorage(await invoke("getExportStorage"));
  if (storage === null) throw new InvalidResponseError();
  return storage;
}

export function clearExports(): Promise<void> {
  return messageAnswer(invoke("clearExports"), "Could not clear exports.");
}

export type { WaveformSource } from "./commands";

// The waveform, or null when the native side has none for the draft.
export async function getWaveform(draftId: string, source: "saved" | "generated"): Promise<Waveform | null> {
  const waveform = parseWaveform(await invoke("getWaveform", draftId, source));
  if (waveform === "invalid") throw new InvalidResponseError();
  return waveform;
}

// The zero crossing nearest to `frame` in the draft's sample or take of `revision` (the frame itself where
// there is none near), or null when that waveform is not the draft's any more.
export async function getZeroCrossing(
  draftId: string,
  source: "saved" | "generated",
  revision: number,
  frame: number,
): Promise<number | null> {
  const answer = await invoke("getZeroCrossing", draftId, source, revision, frame);
  if (answer === null || answer === undefined) return null;
  if (typeof answer !== "number" || !Number.isSafeInteger(answer) || answer < 0) throw new InvalidResponseError();
  return answer;
}

export type { Command } from "./commands";

// Sends one command; resolves on success and rejects with the native failure message.
export function command(request: Command): Promise<void> {
  return messageAnswer(invoke("command", request), invalidResponseMessage);
}
