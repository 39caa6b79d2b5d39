#pragma once

#include "model/Kit.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

namespace velto
{

// One pad's sample as the voices play it: the kept range of the shared decoded audio, read in place (no copy
// per pad). A range cut short of the sample's end fades out over its last frames, applied as they are read.
class PadSound : public juce::SynthesiserSound
{
public:
    // `frames` frames from `start`, which must lie within `decoded`; answers MIDI note `note` only.
    PadSound(std::shared_ptr<const DecodedAudio> decoded, int64_t start, int frames, bool cutShort, int note);

    bool appliesToNote(int midiNoteNumber) override { return midiNoteNumber == rootNote; }
    bool appliesToChannel(int) override { return true; }

    // Frame `index` of the kept range with its fade; silence past the end, so interpolation at the last
    // frame reads zero.
    float frame(const float* channel, int index) const noexcept
    {
        if (index < plainFrames)
            return channel[index];
        if (index >= length)
            return 0.0f;
        return channel[index] * trimFadeGain(index, length, fadeFrames);
    }

    const std::shared_ptr<const DecodedAudio> audio;
    const float* left = nullptr;
    const float* right = nullptr; // null for mono
    const int length;
    int fadeFrames = 0;
    int plainFrames = 0; // frames before the fade, read as they are
    const int rootNote;
};

// Plays a PadSound by linear interpolation at the ratio of the sample's rate to the output's. A pad always
// plays its sample to the end: a note-off (tail-off request) is ignored; only a hard stop (all notes off,
// monophonic retrigger) or the end of the sample ends the voice. Allocates nothing.
class PadVoice : public juce::SynthesiserVoice
{
public:
    bool canPlaySound(juce::SynthesiserSound* sound) override;
    void startNote(int midiNoteNumber, float velocity, juce::SynthesiserSound* sound, int) override;
    void stopNote(float velocity, bool allowTailOff) override;
    void pitchWheelMoved(int) override {}
    void controllerMoved(int, int) override {}

    using juce::SynthesiserVoice::renderNextBlock;
    void renderNextBlock(juce::AudioBuffer<float>& output, int startSample, int numSamples) override;

private:
    double pitchRatio = 1.0;
    double position = 0.0;
    float gain = 0.0f;
};

} // namespace velto
