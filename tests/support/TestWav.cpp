/*
 * Assembles WAV files in memory as a 44-byte header followed by the sample data, relying on JUCE's
 * stream writing integers and floats in little-endian order, as RIFF requires. One writer derives
 * the header from float samples and converts them, and the constant-value helper feeds it. The raw
 * writer takes its header fields from the caller and copies the data unchanged.
 */
#include "TestWav.h"

#include <cmath>

namespace velto::test
{

juce::MemoryBlock wavBytes(const std::vector<std::vector<float>>& channels, int sampleRate, WavFormat format)
{
    const auto numChannels = (int)channels.size();
    // The first channel sets the frame count for all of them, so a shorter later channel would be
    // read past its end.
    const auto frames = channels.empty() ? 0 : (int)channels[0].size();
    const int bytesPerSample = format == WavFormat::Float32 ? 4 : 2;
    const auto dataBytes = (uint32_t)(frames * numChannels * bytesPerSample);

    juce::MemoryOutputStream out;
    out.write("RIFF", 4);
    // The RIFF size leaves out its own 8 bytes: 4 for "WAVE", 24 for the fmt chunk and 8 for the
    // data chunk's header make 36.
    out.writeInt((int)(36 + dataBytes));
    out.write("WAVE", 4);
    out.write("fmt ", 4);
    out.writeInt(16);
    out.writeShort(format == WavFormat::Float32 ? 3 : 1);
    out.writeShort((short)numChannels);
    out.writeInt(sampleRate);
    out.writeInt(sampleRate * numChannels * bytesPerSample);
    out.writeShort((short)(numChannels * bytesPerSample));
    out.writeShort((short)(bytesPerSample * 8));
    out.write("data", 4);
    out.writeInt((int)dataBytes);
    for (int frame = 0; frame < frames; ++frame)
        for (const auto& channel : channels)
        {
            if (format == WavFormat::Float32)
                out.writeFloat(channel[(size_t)frame]);
            else
                out.writeShort(
                    (short)std::lround(juce::jlimit(-1.0f, 1.0f, channel[(size_t)frame]) * 32767.0f));
        }
    return out.getMemoryBlock();
}

juce::MemoryBlock constantWav(float value, int frames, int sampleRate, int channels, WavFormat format)
{
    return wavBytes(
        std::vector<std::vector<float>>((size_t)channels, std::vector<float>((size_t)frames, value)),
        sampleRate, format);
}

juce::MemoryBlock rawWav(int formatTag, int bitsPerSample, int channels, int sampleRate,
                         const juce::MemoryBlock& data)
{
    // Bits round up to whole bytes: 20 bits in stereo give 2 * (27 / 8) = 6 bytes per frame.
    const int blockAlign = channels * ((bitsPerSample + 7) / 8);
    juce::MemoryOutputStream out;
    out.write("RIFF", 4);
    out.writeInt((int)(36 + data.getSize()));
    out.write("WAVE", 4);
    out.write("fmt ", 4);
    out.writeInt(16);
    out.writeShort((short)formatTag);
    out.writeShort((short)channels);
    out.writeInt(sampleRate);
    out.writeInt(sampleRate * blockAlign);
    out.writeShort((short)blockAlign);
    out.writeShort((short)bitsPerSample);
    out.write("data", 4);
    out.writeInt((int)data.getSize());
    out << data;
    return out.getMemoryBlock();
}

} // namespace velto::test
