#pragma once

#include <cstdint>

namespace velto
{

// The fade that ends a sample trimmed before its natural end: 5 ms of the sample's rate, at most half the
// kept range (and at least one frame).
int64_t trimFadeFrames(double sampleRate, int64_t rangeFrames);

// Gain of frame `frame` of a kept range of `rangeFrames` frames; falls linearly to 0 over the last
// `fadeFrames` frames. Plain arithmetic, safe on the audio thread.
float trimFadeGain(int64_t frame, int64_t rangeFrames, int fadeFrames);

} // namespace velto
