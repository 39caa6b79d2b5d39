#include "audio/PadVoice.h"

#include <algorithm>
#include <cmath>

namespace velto
{

PadSound::PadSound(std::shared_ptr<const DecodedAudio> decoded, int64_t start, int frames, bool cutShort,
                   int note)
    : audio(std::move(decoded)), length(frames), rootNote(note)
{
    const auto& buffer = audio->audio;
    left = buffer.getReadPointer(0, (int)start);
    right = buffer.getNumChannels() > 1 ? buffer.getReadPointer(1, (int)start) : nullptr;
    fadeFrames = cutShort ? (int)trimFadeFrames(audio->sampleRate, length) : 0;
    plainFrames = length - fadeFrames;
}

bool PadVoice::canPlaySound(juce::SynthesiserSound* sound)
{
    return dynamic_cast<const PadSound*>(sound) != nullptr;
}

void PadVoice::startNote(int midiNoteNumber, float velocity, juce::SynthesiserSound* sound, int)
{
    const auto* pad = static_cast<const PadSound*>(sound);
    pitchRatio =
        std::pow(2.0, (midiNoteNumber - pad->rootNote) / 12.0) * pad->audio->sampleRate / getSampleRate();
    position = 0.0;
    gain = velocity;
}

void PadVoice::stopNote(float, bool allowTailOff)
{
    if (!allowTailOff)
        clearCurrentNote();
}

void PadVoice::renderNextBlock(juce::AudioBuffer<float>& output, int startSample, int numSamples)
{
    const auto* sound = static_cast<const PadSound*>(getCurrentlyPlayingSound().get());
    if (sound == nullptr)
        return;

    float* outLeft = output.getWritePointer(0, startSample);
    float* outRight = output.getNumChannels() > 1 ? output.getWritePointer(1, startSample) : nullptr;

    if (pitchRatio == 1.0 && outRight != nullptr)
    {
        // At the output's own rate every read falls on a frame (the neighbour's weight is zero), so the
        // frames before the fade are added as they are, a run at a time.
        const auto first = (int)position;
        const auto run = std::min(numSamples, sound->plainFrames - first);
        if (run > 0)
        {
            juce::FloatVectorOperations::addWithMultiply(outLeft, sound->left + first, gain, run);
            juce::FloatVectorOperations::addWithMultiply(
                outRight, (sound->right != nullptr ? sound->right : sound->left) + first, gain, run);
            position += run;
            outLeft += run;
            outRight += run;
            numSamples -= run;
        }
    }

    while (--numSamples >= 0)
    {
        const auto index = (int)position;
        const auto alpha = (float)(position - index);
        const auto invAlpha = 1.0f - alpha;

        float l, r;
        if (index + 1 < sound->plainFrames)
        {
            l = sound->left[index] * invAlpha + sound->left[index + 1] * alpha;
            r = sound->right != nullptr ? sound->right[index] * invAlpha + sound->right[index + 1] * alpha
                                        : l;
        }
        else
        {
            l = sound->frame(sound->left, index) * invAlpha + sound->frame(sound->left, index + 1) * alpha;
            r = sound->right != nullptr ? sound->frame(sound->right, index) * invAlpha +
                                              sound->frame(sound->right, index + 1) * alpha
                                        : l;
        }
        l *= gain;
        r *= gain;

        if (outRight != nullptr)
        {
            *outLeft++ += l;
            *outRight++ += r;
        }
        else
        {
            *outLeft++ += (l + r) * 0.5f;
        }

        position += pitchRatio;
        if (position > sound->length)
        {
            clearCurrentNote();
            break;
        }
    }
}

} // namespace velto
