// Writes the import fuzzer's seeds into the folder named on the command line: short files of every format the
// import path reads, written by the framework's writers, each prefixed by the byte that picks its extension.

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <iostream>
#include <memory>

namespace
{
void write(const juce::File& folder, const char* name, juce::uint8 selector, juce::AudioFormat& format,
           double rate, int channels, int bits, int quality = 0)
{
    juce::MemoryBlock bytes;
    {
        auto* stream = new juce::MemoryOutputStream(bytes, false);
        std::unique_ptr<juce::AudioFormatWriter> writer(
            format.createWriterFor(stream, rate, (unsigned int)channels, bits, {}, quality));
        if (writer == nullptr)
        {
            delete stream;
            std::cerr << "no writer for " << name << "\n";
            return;
        }
        juce::AudioBuffer<float> audio(channels, 400);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                audio.setSample(ch, i, (float)(0.5 * std::sin(0.05 * i * (ch + 1))));
        writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples());
    }
    juce::MemoryOutputStream seed;
    seed.writeByte((char)selector);
    seed.write(bytes.getData(), bytes.getSize());
    folder.getChildFile(name).replaceWithData(seed.getData(), seed.getDataSize());
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const juce::File folder(juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]));
    folder.createDirectory();
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    write(folder, "pcm16.wav", 0, wav, 8000.0, 1, 16);
    write(folder, "float.wav", 0, wav, 11025.0, 2, 32);
    write(folder, "pcm24.aiff", 1, aiff, 44100.0, 2, 24);
    write(folder, "pcm16.flac", 2, flac, 22050.0, 1, 16);
    write(folder, "stereo.ogg", 3, ogg, 44100.0, 2, 16, 0);
    return 0;
}
