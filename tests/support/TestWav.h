#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace velto::test
{

enum class WavFormat
{
    Pcm16,
    Float32
};

// The bytes of a WAV file written by hand (no JUCE writer), so tests control every header field.
// `channels` holds one vector of samples per channel, all of the same length.
juce::MemoryBlock wavBytes(const std::vector<std::vector<float>>& channels, int sampleRate,
                           WavFormat format = WavFormat::Float32);

// A WAV holding `frames` frames of one constant value in every channel.
juce::MemoryBlock constantWav(float value, int frames, int sampleRate = 48000, int channels = 1,
                              WavFormat format = WavFormat::Float32);

// A WAV with the given format tag (1 PCM, 3 IEEE float) and bit depth around raw sample bytes, for headers
// that the writer above cannot produce.
juce::MemoryBlock rawWav(int formatTag, int bitsPerSample, int channels, int sampleRate,
                         const juce::MemoryBlock& data);

} // namespace velto::test
