#pragma once

#include "model/Kit.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

namespace velto
{

// A pad's small waveform: for each of up to 64 slices of its trimmed range, the largest magnitude of any
// channel, 0 to 1000. Made once per sample or trim change; `revision` changes with it (0: never made).
struct PadOverview
{
    uint64_t revision = 0;
    std::vector<int> peaks; // empty for an empty pad
};

// The pads' overviews: made on the worker when a kit is published, read by the editor. Guarded by their own
// lock, which the audio thread never takes.
class PadOverviews
{
public:
    static constexpr int buckets = 64;

    // The peaks of `frames` frames of `audio` from `start`.
    static std::vector<int> measure(const juce::AudioBuffer<float>& audio, int start, int frames);

    // Worker thread: the pads marked in `changed` take their new peaks, each with a new revision.
    void replace(const std::array<bool, numPads>& changed, std::array<std::vector<int>, numPads> peaks);

    // Any thread: a pad's overview as last replaced.
    PadOverview overview(int pad) const;

private:
    mutable std::mutex lock;
    std::array<PadOverview, numPads> overviews;
    uint64_t revisionCount = 0;
};

} // namespace velto
