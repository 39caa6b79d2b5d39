// Every object the native side sends, described once. The page's types are inferred from these schemas, and
// what arrives is parsed by them before anything reads it.
//
// Two builds of the same schemas: the page's own tolerates (and drops) fields it does not know, so a newer
// native side never blanks the editor; the strict build refuses unknown fields and lets nothing default, which
// the contract test holds the bridge's real output to.

import * as v from "valibot";
import * as limits from "./limits";

const finite = () => v.pipe(v.number(), v.finite());
const whole = (low: number, high: number) => v.pipe(v.number(), v.integer(), v.minValue(low), v.maxValue(high));
const count = () => whole(0, Number.MAX_SAFE_INTEGER);
const pair = () => v.strictTuple([finite(), finite()]);
const perPad = <T extends v.GenericSchema>(item: T) => v.pipe(v.array(item), v.length(limits.padCount));

export const trackTypes = ["Instrument", "Music", "SFX"] as const;
export const statusTypes = ["", "info", "loading", "success", "warning", "error"] as const;

function build(strict: boolean) {
  // Both kinds give the same output type; only what they accept differs.
  const object = <E extends v.ObjectEntries>(entries: E) =>
    (strict ? v.strictObject(entries) : v.object(entries)) as unknown as v.ObjectSchema<E, undefined>;

  const trackType = v.picklist(trackTypes);

  const updates = object({
    enabled: v.boolean(),
    loading: v.boolean(),
    checking: v.boolean(),
    checked: v.boolean(),
    version: v.string(),
    requirements: v.string(),
    error: v.string(),
    settingsError: v.string(),
  });

  const pad = object({
    title: v.string(),
    prompt: v.string(),
    trackType,
    note: whole(0, limits.maxNote),
    seconds: finite(),
    monophonic: v.boolean(),
    gainDb: finite(),
    pan: finite(),
    mute: v.boolean(),
    solo: v.boolean(),
    trimStartFrame: whole(Number.MIN_SAFE_INTEGER, Number.MAX_SAFE_INTEGER),
    trimEndFrame: whole(Number.MIN_SAFE_INTEGER, Number.MAX_SAFE_INTEGER),
    tune: finite(),
    attackMs: finite(),
    decayMs: finite(),
    reverse: v.boolean(),
    chokeGroup: whole(0, limits.maxChokeGroup),
    velocity: finite(),
    output: whole(0, limits.maxOutput),
    populated: v.boolean(),
    // A finished, unsaved take waits for this pad; the pad's editor adopts it when opened.
    takeWaiting: v.boolean(),
    // The file the pad's sample was loaded from (its name only); empty for generated samples.
    sourceFile: strict ? v.string() : v.nullish(v.string(), ""),
  });

  const job = object({
    job: whole(1, Number.MAX_SAFE_INTEGER),
    pad: whole(-1, 7),
    stage: v.picklist(["waiting", "submitting", "generating", "paused"]),
    seed: whole(-1, 4294967294),
    destination: v.picklist(["take", "layer", "fill"]),
    prompt: v.string(),
  });

  const take = object({
    take: whole(1, Number.MAX_SAFE_INTEGER),
    pad: whole(0, 7),
    prompt: v.string(),
    trackType,
    seconds: finite(),
    seed: whole(-1, 4294967294),
    generationId: v.string(),
    date: v.string(),
  });

  const draft = object({
    id: v.string(),
    index: whole(Number.MIN_SAFE_INTEGER, Number.MAX_SAFE_INTEGER),
    revision: whole(Number.MIN_SAFE_INTEGER, Number.MAX_SAFE_INTEGER),
    trackType,
    // The draft holds a candidate for the pad: a generated take or the user's own file.
    hasCandidate: v.boolean(),
    saving: v.boolean(),
    saved: v.boolean(),
    audioReady: v.boolean(),
    // A candidate loaded from the user's own file names it here (no path), with the title it proposes.
    sourceFile: strict ? v.string() : v.nullish(v.string(), ""),
    candidateTitle: strict ? v.string() : v.nullish(v.string(), ""),
  });

  const state = object({
    appVersion: v.string(),
    updates,
    title: v.string(),
    description: v.string(),
    gainDb: finite(),
    status: v.string(),
    statusType: v.picklist(statusTypes),
    statusId: whole(Number.MIN_SAFE_INTEGER, Number.MAX_SAFE_INTEGER),
    presetSaveId: whole(Number.MIN_SAFE_INTEGER, Number.MAX_SAFE_INTEGER),
    hasPreset: v.boolean(),
    connected: v.boolean(),
    credits: v.nullable(finite()),
    creditsLoading: v.boolean(),
    creditsError: v.string(),
    // Why the key cannot be saved in the keyring (no desktop session bus); empty when it can.
    keyringUnavailable: strict ? v.string() : v.nullish(v.string(), ""),
    keepRejectedGenerations: v.boolean(),
    generationStorageError: v.string(),
    analyticsEnabled: v.boolean(),
    analyticsLoading: v.boolean(),
    analyticsError: v.string(),
    busy: v.boolean(),
    dirty: v.boolean(),
    canResume: v.boolean(),
    // The native side's answer to whether replacing the kit loses something; the page asks first on it.
    replacementNeedsConfirmation: strict ? v.boolean() : v.optional(v.boolean(), false),
    learningPad: whole(Number.MIN_SAFE_INTEGER, Number.MAX_SAFE_INTEGER),
    generationPad: whole(Number.MIN_SAFE_INTEGER, Number.MAX_SAFE_INTEGER),
    // The generations queued or pending (pad -1: a replaced kit's), and each pad's listed takes.
    jobs: v.array(job),
    takes: v.array(take),
    draft: v.nullable(draft),
    pads: perPad(pad),
  });

  const preview = object({
    draftId: v.string(),
    source: v.string(),
    revision: finite(),
    positionFrame: finite(),
    playing: v.boolean(),
  });

  const meters = object({
    peaks: pair(),
    hits: perPad(finite()),
    padPeaks: perPad(pair()),
    preview,
  });

  const presets = v.array(object({ id: v.string(), title: v.string(), current: v.boolean() }));

  const peak = whole(-32768, 32767);
  const channel = v.pipe(
    v.array(peak),
    v.maxLength(limits.maxWaveformPairs * 2),
    v.check((values) => values.length % 2 === 0, "a channel holds min/max pairs"),
  );
  const waveform = object({
    revision: whole(0, limits.maxRevision),
    sampleRate: v.pipe(v.number(), v.finite(), v.minValue(1), v.maxValue(limits.maxSampleRate)),
    totalFrames: whole(0, limits.maxFrame),
    peaks: v.pipe(
      v.array(channel),
      v.minLength(1),
      v.maxLength(2),
      v.check((channels) => channels.every((c) => c.length === channels[0]?.length), "channels differ in length"),
    ),
  });
  // "null" when the native side has no waveform for the draft.
  const waveformAnswer = v.nullable(waveform);

  // A sample the native side offers no export for still belongs in the list: a missing or null export id lists
  // it without its drag. The bridge always writes the field, so the strict build requires a string.
  const exportId = strict ? v.string() : v.nullish(v.string(), "");
  const presetSample = object({
    index: whole(0, limits.padCount - 1),
    title: v.string(),
    prompt: v.string(),
    note: whole(0, limits.maxNote),
    duration: v.pipe(v.number(), v.finite(), v.minValue(0)),
    channels: whole(1, 2),
    exportId,
  });
  const presetDetails = object({
    presetId: v.string(),
    title: v.string(),
    description: v.string(),
    samples: v.array(presetSample),
  });
  // The details, or the failure message to show.
  const presetSamplesAnswer = v.union([v.string(), presetDetails]);

  const exportStorage = object({ bytes: count(), files: count() });

  // The pads' small waveforms, sent once per sample or trim change: per slice of the trimmed range, the
  // largest magnitude of any channel, 0 to 1000 (none for an empty pad).
  const padOverviews = object({
    pads: v.pipe(
      v.array(
        object({
          index: whole(0, limits.padCount - 1),
          revision: count(),
          peaks: v.pipe(v.array(whole(0, 1000)), v.maxLength(limits.maxOverviewSlices)),
        }),
      ),
      v.maxLength(limits.padCount),
    ),
  });
  // Files dragged in from outside: where the drag is (page pixels), and a drop's number and file count. The
  // paths stay on the native side.
  const fileDrag = object({ x: finite(), y: finite(), over: v.boolean() });
  const filesDropped = object({ dropId: whole(1, 2147483647), x: finite(), y: finite(), count: count() });
  // A dropped file waits as this pad's candidate: the page opens the pad's editor on it.
  const openPadEditor = object({ index: whole(0, limits.padCount - 1) });
  // MIDI learn for `pad` met `note`, which `otherPad` plays; the native side refused it.
  const learnClash = object({
    pad: whole(0, limits.padCount - 1),
    otherPad: whole(0, limits.padCount - 1),
    note: whole(0, limits.maxNote),
  });

  return {
    state,
    meters,
    presets,
    waveform,
    waveformAnswer,
    presetDetails,
    presetSamplesAnswer,
    exportStorage,
    padOverviews,
    fileDrag,
    filesDropped,
    openPadEditor,
    learnClash,
  };
}

export const schemas = build(false);
export const strictSchemas = build(true);

export type EditorState = v.InferOutput<typeof schemas.state>;
export type UpdatesState = EditorState["updates"];
export type PadState = EditorState["pads"][number];
export type DraftState = NonNullable<EditorState["draft"]>;
export type TrackType = PadState["trackType"];
export type StatusType = EditorState["statusType"];
export type MetersState = v.InferOutput<typeof schemas.meters>;
export type PreviewState = MetersState["preview"];
export type PresetEntry = v.InferOutput<typeof schemas.presets>[number];
export type Waveform = v.InferOutput<typeof schemas.waveform>;
export type PresetDetails = v.InferOutput<typeof schemas.presetDetails>;
export type PresetSample = PresetDetails["samples"][number];
export type ExportStorage = v.InferOutput<typeof schemas.exportStorage>;
export type PadOverviews = v.InferOutput<typeof schemas.padOverviews>;
export type LearnClash = v.InferOutput<typeof schemas.learnClash>;

// The parsed value, or null when it does not fit (the caller keeps what it had and says so).
function parser<S extends v.GenericSchema>(schema: S) {
  return (value: unknown): v.InferOutput<S> | null => {
    const result = v.safeParse(schema, value);
    return result.success ? result.output : null;
  };
}

export const parseState = parser(schemas.state);
export const parseMeters = parser(schemas.meters);
export const parsePresets = parser(schemas.presets);
export const parseDetails = parser(schemas.presetDetails);
export const parseStorage = parser(schemas.exportStorage);
export const parsePadOverviews = parser(schemas.padOverviews);
export const parseFileDrag = parser(schemas.fileDrag);
export const parseFilesDropped = parser(schemas.filesDropped);
export const parseOpenPadEditor = parser(schemas.openPadEditor);
export const parseLearnClash = parser(schemas.learnClash);

// A waveform answer: the object when it is well formed, null when the native side has none ("null" or
// undefined), "invalid" for anything else (it is then shown like a failed call).
export function parseWaveform(value: unknown): Waveform | null | "invalid" {
  if (value === undefined) return null;
  const result = v.safeParse(schemas.waveformAnswer, value);
  return result.success ? result.output : "invalid";
}
