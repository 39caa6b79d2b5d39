/*
 * Reduces a stretch of audio to a short list of peaks and keeps the latest list per pad, the
 * measuring done without the lock and the readers given a copy.
 */
#include "audio/PadOverviews.h"

#include <algorithm>
#include <cmath>

namespace velto
{

std::vector<int> PadOverviews::measure(const juce::AudioBuffer<float>& audio, int start, int frames)
{
    const int count = std::min(frames, buckets);
    std::vector<int> peaks((size_t)std::max(0, count));
    for (int k = 0; k < count; ++k)
    {
        // Multiplying before dividing makes each slice start where the previous one ended: 100
        // frames in 64 slices start at 0, 1, 3, 4 and so on.
        const auto begin = start + (int)((int64_t)k * frames / count);
        const auto end = start + (int)((int64_t)(k + 1) * frames / count);
        float peak = 0.0f;
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            peak = std::max(peak, audio.getMagnitude(ch, begin, end - begin));
        peaks[(size_t)k] = (int)std::lround(std::min(peak, 1.0f) * 1000.0f);
    }
    return peaks;
}

void PadOverviews::replace(const std::array<bool, numPads>& changed,
                           std::array<std::vector<int>, numPads> peaks)
{
    const std::lock_guard<std::mutex> guard(lock);
    // One counter serves all pads, so no two replacements share a revision.
    for (size_t i = 0; i < (size_t)numPads; ++i)
        if (changed[i])
            overviews[i] = {++revisionCount, std::move(peaks[i])};
}

PadOverview PadOverviews::overview(int pad) const
{
    if (pad < 0 || pad >= numPads)
        return {};
    const std::lock_guard<std::mutex> guard(lock);
    return overviews[(size_t)pad];
}

} // namespace velto
