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
    reverseFadeFrames = (int)trimFadeFrames(audio->sampleRate, length);
}

PadVoice::PadVoice(const VoiceShape* shapeTable, int firstNote, int shapeCount)
    : shapes(shapeTable), firstShapeNote(firstNote), shapes_count(shapeCount)
{
    Resampler::get(); // the tables, built here rather than on the audio thread
}

bool PadVoice::canPlaySound(juce::SynthesiserSound* sound)
{
    return dynamic_cast<const PadSound*>(sound) != nullptr;
}

void PadVoice::startNote(int midiNoteNumber, float velocity, juce::SynthesiserSound* sound, int)
{
    const auto* pad = static_cast<const PadSound*>(sound);
    const auto index = pad->rootNote - firstShapeNote;
    const auto shape = shapes != nullptr && index >= 0 && index < shapes_count ? shapes[index] : VoiceShape{};
    const auto rate = getSampleRate();

    reversed = shape.reverse;
    source = pad->range(reversed);
    pitchRatio = std::pow(2.0, (midiNoteNumber - pad->rootNote + (double)shape.tune) / 12.0) *
                 pad->audio->sampleRate / rate;
    scale = Resampler::scaleFor(pitchRatio);
    reach = Resampler::reachFor(scale);
    position = 0.0;
    // 1 - amount x (1 - velocity), written so that an amount of 1 gives the velocity exactly.
    gain = velocity + (1.0f - shape.velocity) * (1.0f - velocity);

    elapsed = 0;
    attackFrames = (int64_t)std::llround(shape.attackMs * rate / 1000.0);
    decayFrames =
        shape.decayMs > 0.0f ? std::max<int64_t>(1, std::llround(shape.decayMs * rate / 1000.0)) : 0;
    decayFactor = decayFrames > 0 ? std::pow(10.0, -3.0 / (double)decayFrames) : 1.0;
    decayLevel = 1.0;
    choking = false;
    chokeFrames = std::max<int64_t>(1, std::llround(chokeMs * rate / 1000.0));
    chokeLeft = chokeFrames;
}

void PadVoice::stopNote(float, bool allowTailOff)
{
    if (!allowTailOff)
        clearCurrentNote();
}

void PadVoice::choke() noexcept
{
    if (isVoiceActive())
        choking = true;
}

bool PadVoice::nextEnvelope(float& level) noexcept
{
    level = 1.0f;
    if (elapsed < attackFrames)
    {
        level = (float)elapsed / (float)attackFrames;
    }
    else if (decayFrames > 0)
    {
        if (elapsed - attackFrames >= decayFrames)
            return false; // -60 dB: the decay's end is the voice's
        level = (float)decayLevel;
        decayLevel *= decayFactor;
    }
    if (choking)
    {
        if (chokeLeft <= 0)
            return false; // faded out
        level *= (float)chokeLeft-- / (float)chokeFrames;
    }
    ++elapsed;
    return true;
}

void PadVoice::renderNextBlock(juce::AudioBuffer<float>& output, int startSample, int numSamples)
{
    const auto* sound = static_cast<const PadSound*>(getCurrentlyPlayingSound().get());
    if (sound == nullptr)
        return;

    float* outLeft = output.getWritePointer(0, startSample);
    float* outRight = output.getNumChannels() > 1 ? output.getWritePointer(1, startSample) : nullptr;

    if (pitchRatio == 1.0 && !reversed && outRight != nullptr && envelopeIsFlat())
    {
        // At the output's own rate every read falls on a frame, so the frames before the fade are added as
        // they are, a run at a time.
        const auto first = (int)position;
        const auto run = std::min(numSamples, sound->plainFrames - first);
        if (run > 0)
        {
            juce::FloatVectorOperations::addWithMultiply(outLeft, sound->left + first, gain, run);
            juce::FloatVectorOperations::addWithMultiply(
                outRight, (sound->right != nullptr ? sound->right : sound->left) + first, gain, run);
            position += run;
            elapsed += run;
            outLeft += run;
            outRight += run;
            numSamples -= run;
        }
    }

    // A run at a time: read in one loop (which also finds the range's end), then shaped and added.
    const auto& resampler = Resampler::get();
    const bool flat = envelopeIsFlat();
    ReadPath path{position, pitchRatio, reversed, scale, reach, (double)source.length};
    while (numSamples > 0)
    {
        const auto frames = resampler.readRun(source, path, std::min(numSamples, runFrames), runLeft.data(),
                                              runRight.data(), scratch.data());
        if (flat)
        {
            elapsed += frames;
            if (outRight != nullptr)
            {
                juce::FloatVectorOperations::addWithMultiply(outLeft, runLeft.data(), gain, frames);
                juce::FloatVectorOperations::addWithMultiply(outRight, runRight.data(), gain, frames);
                outRight += frames;
            }
            else
            {
                for (int i = 0; i < frames; ++i)
                    outLeft[i] += (runLeft[(size_t)i] * gain + runRight[(size_t)i] * gain) * 0.5f;
            }
            outLeft += frames;
        }
        else
        {
            for (int i = 0; i < frames; ++i)
            {
                float level = 1.0f;
                if (!nextEnvelope(level))
                {
                    clearCurrentNote();
                    return;
                }
                level *= gain;
                const auto l = runLeft[(size_t)i] * level;
                const auto r = runRight[(size_t)i] * level;
                if (outRight != nullptr)
                {
                    *outLeft++ += l;
                    *outRight++ += r;
                }
                else
                {
                    *outLeft++ += (l + r) * 0.5f;
                }
            }
        }
        numSamples -= frames;
        if (path.start > path.end)
        {
            clearCurrentNote(); // the frame just played was the range's last
            return;
        }
    }
    position = path.start;
}

} // namespace velto
