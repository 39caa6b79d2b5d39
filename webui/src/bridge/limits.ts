// Limits the native side enforces, mirrored here so the page never offers what the bridge would refuse. Each
// names the native constant it follows.

// velto::limits (Kit.h)
export const maxTitleLength = 200;
export const maxPromptLength = 10_000;
export const maxDescriptionLength = 10_000;
// StabilityClient::maxKeyLength
export const maxKeyLength = 256;
// The bridge's own field rules (EditorBridge.cpp)
export const maxDraftIdLength = 128;
export const maxPresetIdLength = 4096;
export const maxFrame = 5_800_000;
export const maxRevision = 2_147_483_647;
export const minSeconds = 1;
export const maxSeconds = 30;
// velto::limits gain range of the master and the pads
export const minGainDb = -60;
export const maxGainDb = 6;

// velto::limits: the sound's shape (kit format 6)
export const minTune = -24;
export const maxTune = 24;
export const maxAttackMs = 1000;
export const minDecayMs = 10; // below this a decay is off
export const maxDecayMs = 30_000;
export const maxChokeGroup = 8;
export const maxOutput = 8;

export const padCount = 8;
export const maxNote = 127;
// Waveform answers: at most this many min/max pairs per channel, one or two channels of 16-bit peaks.
export const maxWaveformPairs = 2048;
export const maxSampleRate = 1_000_000;
// Engine::overviewBuckets: the slices of a pad's small waveform
export const maxOverviewSlices = 64;
