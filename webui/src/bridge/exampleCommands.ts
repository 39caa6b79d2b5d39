// One or more valid examples of every command the page sends. The native tests dispatch the same list (from
// exampleCommands.json, which a page test keeps equal to this one) and require the command table to accept each.
//
// The native side runs them in order against its scenario: editorReady comes first because tourAnalytics is
// refused before it; openPreset's preset must be a path its last preset listing returned.

import type { Command, CommandType } from "./commands";

export const examplePresetId = "/presets/Demo Kit.veltokit";
export const exampleDraftId = "0123456789abcdef0123456789abcdef";

const range = { draftId: exampleDraftId, source: "saved", revision: 0, startFrame: 0, endFrame: 4800 } as const;

export const exampleCommands = [
  { type: "editorReady" },
  { type: "checkForUpdates" },
  { type: "setAutomaticUpdateChecks", enabled: false },
  { type: "openUpdateDownload" },
  { type: "openUpdateNotes" },
  { type: "setAnalyticsEnabled", enabled: true },
  { type: "tourAnalytics", event: "started", replay: false },
  { type: "tourAnalytics", event: "completed", replay: false },
  { type: "tourAnalytics", event: "dismissed", replay: true },
  { type: "tourAnalytics", event: "abandoned", replay: false },
  { type: "beginPadEdit", draftId: exampleDraftId, index: 2 },
  { type: "loadAudioFile", draftId: exampleDraftId, index: 2 },
  { type: "placeDrop", dropId: 1, index: 2, draftId: exampleDraftId },
  { type: "placeDrop", dropId: 2, index: 5 },
  { type: "placeDrop", dropId: 3 },
  { type: "previewPresetSample", preset: examplePresetId, index: 0, action: "play" },
  { type: "previewPresetSample", preset: examplePresetId, index: 0, action: "stop" },
  { type: "loadPresetSample", preset: examplePresetId, index: 1, pad: 2 },
  { type: "generatePreview", draftId: exampleDraftId, trackType: "Instrument", prompt: "a dry kick", seconds: 2 },
  { type: "savePadDraft", draftId: exampleDraftId, section: "configure", title: "Kick", note: 36, monophonic: true },
  { type: "savePadDraft", draftId: exampleDraftId, section: "trim", trimStartFrame: 0, trimEndFrame: 4800 },
  {
    type: "savePadDraft",
    draftId: exampleDraftId,
    section: "new",
    title: "Kick",
    note: 36,
    monophonic: false,
    trimStartFrame: 0,
    trimEndFrame: 0,
  },
  { type: "savePadDraft", draftId: exampleDraftId, section: "generate" },
  { type: "savePadDraft", draftId: exampleDraftId, section: "clear" },
  { type: "preview", ...range, action: "play" },
  { type: "preview", ...range, source: "generated", action: "seek", positionFrame: 2400 },
  { type: "preview", ...range, action: "pause" },
  { type: "preview", ...range, action: "stop" },
  { type: "discardTake", draftId: exampleDraftId },
  { type: "discardPadEdit", draftId: exampleDraftId },
  { type: "trigger", index: 0 },
  { type: "mapNote", index: 1, note: 38 },
  { type: "connect", key: "sk-example", remember: false },
  { type: "disconnect" },
  { type: "refreshCredits" },
  { type: "openStabilityPlatform" },
  { type: "openDocumentation" },
  { type: "openThirdPartyLicenses" },
  { type: "refreshGenerationSettings" },
  { type: "setKeepRejectedGenerations", keep: true },
  { type: "openRejectedGenerationsFolder" },
  { type: "openExportsFolder" },
  { type: "cancel" },
  { type: "resume" },
  { type: "learn", index: 3 },
  { type: "learn", index: -1 },
  { type: "noteOn", note: 60 },
  { type: "noteOff", note: 60 },
  { type: "mixStart", index: 1, control: "gainDb" },
  { type: "mix", index: 1, control: "gainDb", value: -3.5 },
  { type: "mixEnd", index: 1, control: "gainDb" },
  { type: "mix", index: 2, control: "pan", value: -0.25 },
  { type: "mix", index: 3, control: "mute", value: true },
  { type: "mix", index: 4, control: "solo", value: false },
  { type: "mixStart", index: 5, control: "tune" },
  { type: "mix", index: 5, control: "tune", value: -0.35 },
  { type: "mixEnd", index: 5, control: "tune" },
  { type: "mix", index: 6, control: "decay", value: 250 },
  { type: "padShape", index: 2, attackMs: 12.5, reverse: true, chokeGroup: 1, velocity: 0.5, output: 3 },
  { type: "gainStart" },
  { type: "gain", value: -6 },
  { type: "gainEnd" },
  { type: "savePreset", title: "Demo Kit", description: "Eight dry hits", saveAs: false },
  { type: "openPreset", preset: examplePresetId, confirmed: true },
  { type: "openPreset", confirmed: true },
  { type: "newKit", confirmed: true },
] as const satisfies readonly Command[];

// Fails to compile when a command type has no example.
type Missing = Exclude<CommandType, (typeof exampleCommands)[number]["type"]>;
export const everyTypeHasAnExample: [Missing] extends [never] ? true : Missing = true;
