#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace velto
{

// The frame nearest to `frame` (within `reach` frames either way) where the channels' sum changes sign,
// taking of the two frames around the change the one closer to zero: a trim placed there starts or ends
// without a click. `frame` itself when the sum does not change sign within reach (silence, a DC offset), or
// when it is out of range.
inline int64_t nearestZeroCrossing(const juce::AudioBuffer<float>& audio, int64_t frame, int64_t reach)
{
    const auto length = (int64_t)audio.getNumSamples();
    if (length < 2 || frame < 0 || frame > length || reach < 1)
        return frame;
    const auto sum = [&audio](int64_t at)
    {
        float value = 0.0f;
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            value += audio.getSample(ch, (int)at);
        return value;
    };
    // A change between frames `at - 1` and `at`, as the frame of the two nearer to zero; -1 for none.
    const auto crossingAt = [&](int64_t at) -> int64_t
    {
        if (at < 1 || at >= length)
            return -1;
        const auto before = sum(at - 1), after = sum(at);
        if ((before < 0.0f) == (after < 0.0f))
            return -1;
        return std::abs(before) < std::abs(after) ? at - 1 : at;
    };
    for (int64_t distance = 0; distance <= reach; ++distance)
    {
        // The later side first at equal distance, then the earlier one.
        for (const auto at : {frame + distance, frame - distance + 1})
            if (const auto found = crossingAt(at); found >= 0 && std::abs(found - frame) <= reach)
                return std::clamp<int64_t>(found, 0, length);
    }
    return frame;
}

} // namespace velto
