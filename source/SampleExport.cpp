/*
 * Works out how long the fade-out of a trimmed sample lasts and the gain of each frame in it.
 */
#include "SampleExport.h"

#include <algorithm>
#include <cmath>

namespace velto
{

int64_t trimFadeFrames(double sampleRate, int64_t rangeFrames)
{
    auto half = rangeFrames / 2;
    if (half < 2)
        half = 1;
    const auto target = (int64_t)std::round(sampleRate * 0.005);
    return std::min(half, target);
}

float trimFadeGain(int64_t frame, int64_t rangeFrames, int fadeFrames)
{
    if (fadeFrames == 0)
        return 1.0f;
    const float denominator = fadeFrames > 2 ? (float)(fadeFrames - 1) : 1.0f;
    // For a range of 100 frames and a fade of 5, frame 95 gets 4/4 and frame 99 gets 0.
    const float gain = (float)(rangeFrames - frame - 1) / denominator;
    return std::clamp(gain, 0.0f, 1.0f);
}

} // namespace velto
