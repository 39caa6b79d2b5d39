/*
 * Plays a pad's hit: startNote works out what stays fixed for the hit (layer, pitch ratio, filter
 * target, envelope lengths), and renderNextBlock adds its frames to the output. Position, elapsed
 * frames, decay level and the choke's countdown carry over between blocks, and startNote sets them
 * afresh. Audio normally passes from the resampler through the filter to the envelope and gain,
 * but a hit that needs none of these is added straight from the sample. A voice ends through
 * clearCurrentNote.
 */
#include "audio/PadVoice.h"

#include <algorithm>
#include <cmath>

namespace velto
{

PadSound::PadSound(int note) : rootNote(note) {}

PadSound::PadSound(std::shared_ptr<const DecodedAudio> decoded, int64_t start, int frames, bool cutShort,
                   int note)
    : rootNote(note)
{
    addLayer(std::move(decoded), start, frames, cutShort, limits::minVelocity, limits::maxVelocity, 0.0f,
             0.0f);
}

void PadSound::addLayer(std::shared_ptr<const DecodedAudio> decoded, int64_t start, int frames, bool cutShort,
                        int lowVelocity, int highVelocity, float gainDb, float tune)
{
    // A layer beyond the limit is dropped without a word to the caller.
    if (layerCount >= limits::maxLayers)
        return;
    auto& layer = layers[(size_t)layerCount++];
    layer.audio = std::move(decoded);
    const auto& buffer = layer.audio->audio;
    // The pointers reach into the buffer that `layer.audio` shares ownership of, so they stay
    // valid as long as the layer holds it.
    layer.left = buffer.getReadPointer(0, (int)start);
    layer.right = buffer.getNumChannels() > 1 ? buffer.getReadPointer(1, (int)start) : nullptr;
    layer.length = frames;
    layer.fadeFrames = cutShort ? (int)trimFadeFrames(layer.audio->sampleRate, frames) : 0;
    layer.plainFrames = frames - layer.fadeFrames;
    layer.reverseFadeFrames = (int)trimFadeFrames(layer.audio->sampleRate, frames);
    layer.lowVelocity = lowVelocity;
    layer.highVelocity = highVelocity;
    // Decibels to a linear factor: -20 dB gives 0.1.
    layer.gain = gainDb == 0.0f ? 1.0f : std::pow(10.0f, gainDb / 20.0f);
    layer.tune = tune;
}

PadVoice::PadVoice(const VoiceShape* shapeTable, int firstNote, int shapeCount, const int* layerChoices)
    : shapes(shapeTable), firstShapeNote(firstNote), shapes_count(shapeCount), choices(layerChoices)
{
    Resampler::get(); // the tables, built here rather than on the audio thread
}

bool PadVoice::canPlaySound(juce::SynthesiserSound* sound)
{
    return dynamic_cast<const PadSound*>(sound) != nullptr;
}

void PadVoice::startNote(int midiNoteNumber, float velocity, juce::SynthesiserSound* sound, int)
{
    // The cast is unchecked because canPlaySound has already turned away any other kind of sound.
    const auto* pad = static_cast<const PadSound*>(sound);
    // The same index serves the shapes and the layer choices; outside the table the hit takes a
    // default shape and layer 0.
    const auto index = pad->rootNote - firstShapeNote;
    const bool known = index >= 0 && index < shapes_count;
    const auto shape = shapes != nullptr && known ? shapes[index] : VoiceShape{};
    playing = &pad->layer(choices != nullptr && known ? choices[index] : 0);
    const auto rate = getSampleRate();

    reversed = shape.reverse;
    source = playing->range(reversed);
    // Source frames per output frame: a note 12 above the root with no tune, from 44100 Hz into
    // 48000 Hz, gives 2 x 0.91875 = 1.8375.
    pitchRatio =
        std::pow(2.0, (midiNoteNumber - pad->rootNote + (double)shape.tune + (double)playing->tune) / 12.0) *
        playing->audio->sampleRate / rate;
    // Both follow from the ratio alone, which is fixed for the hit, so they are worked out once
    // here.
    scale = Resampler::scaleFor(pitchRatio);
    reach = Resampler::reachFor(scale);
    position = 0.0;
    // 1 - amount x (1 - velocity), written so that an amount of 1 gives the velocity exactly.
    gain = (velocity + (1.0f - shape.velocity) * (1.0f - velocity)) * playing->gain;

    // The filter starts clear at the hit's own setting, for the cutoff its velocity moves it to.
    if (filterRate != rate)
    {
        filter.prepare(rate);
        filterRate = rate;
    }
    // The cast below carries the type over by its number, so both enums must list their modes in
    // the same order.
    static_assert((int)FilterMode::bandPass == (int)FilterType::bandPass && (int)FilterMode::off == 0);
    // The target comes before the reset, which jumps to it; the other way round the hit would
    // start with a glide from the previous hit's setting.
    filter.setTarget(
        {(FilterMode)shape.filterType, shape.filterCutoffHz, shape.filterResonance, shape.filterVelocity},
        velocity);
    filter.reset();

    elapsed = 0;
    attackFrames = (int64_t)std::llround(shape.attackMs * rate / 1000.0);
    // At least one frame, since 0 stands for no decay and a very short decay would otherwise round
    // to it.
    decayFrames =
        shape.decayMs > 0.0f ? std::max<int64_t>(1, std::llround(shape.decayMs * rate / 1000.0)) : 0;
    // Multiplied in once per frame, this reaches 10^-3, or -60 dB, after decayFrames: 100 ms at
    // 48000 Hz is 4800 frames.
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
    // Only the flag is set: startNote has already armed the countdown, so a second choke doesn't
    // restart the fade.
    if (isVoiceActive())
        choking = true;
}

bool PadVoice::nextEnvelope(float& level) noexcept
{
    level = 1.0f;
    if (elapsed < attackFrames)
    {
        // The first frame is silent and full level comes at frame attackFrames, where this branch
        // ends, so the divisor is never zero here.
        level = (float)elapsed / (float)attackFrames;
    }
    else if (decayFrames > 0)
    {
        if (elapsed - attackFrames >= decayFrames)
            return false; // -60 dB: the decay's end is the voice's
        // Read before it is stepped, so the first frame after the attack plays at full level.
        level = (float)decayLevel;
        decayLevel *= decayFactor;
    }
    if (choking)
    {
        if (chokeLeft <= 0)
            return false; // faded out
        // Scales whatever level the envelope has reached, so a choke during attack or decay starts
        // without a jump. At 48000 Hz the factor runs from 240/240 down to 1/240.
        level *= (float)chokeLeft-- / (float)chokeFrames;
    }
    ++elapsed;
    return true;
}

void PadVoice::renderNextBlock(juce::AudioBuffer<float>& output, int startSample, int numSamples)
{
    const auto* sound = playing;
    // `playing` keeps its old value after a voice ends, so the base class's current sound tells
    // whether it is still active.
    if (sound == nullptr || getCurrentlyPlayingSound() == nullptr)
        return;

    float* outLeft = output.getWritePointer(0, startSample);
    float* outRight = output.getNumChannels() > 1 ? output.getWritePointer(1, startSample) : nullptr;

    if (pitchRatio == 1.0 && !reversed && outRight != nullptr && envelopeIsFlat() && !filtering())
    {
        // At the output's own rate every read falls on a frame, so the frames before the fade are added as
        // they are, a run at a time.
        const auto first = (int)position;
        // Zero or negative once the position is in the fade; the resampler loop then takes the
        // whole block.
        const auto run = std::min(numSamples, sound->plainFrames - first);
        if (run > 0)
        {
            juce::FloatVectorOperations::addWithMultiply(outLeft, sound->left + first, gain, run);
            juce::FloatVectorOperations::addWithMultiply(
                outRight, (sound->right != nullptr ? sound->right : sound->left) + first, gain, run);
            // Position and elapsed move on before the path below is built, so the loop picks up
            // any remaining frames exactly where this run stopped.
            position += run;
            elapsed += run;
            outLeft += run;
            outRight += run;
            numSamples -= run;
        }
    }

    // A run at a time: read in one loop (which also finds the range's end), then shaped and added.
    const auto& resampler = Resampler::get();
    // Tested once per call: `elapsed` only grows and nothing below sets `choking`, so a flat
    // envelope stays flat to the block's end. An attack that ends inside the block is handled
    // frame by frame.
    const bool flat = envelopeIsFlat();
    ReadPath path{position, pitchRatio, reversed, scale, reach, (double)source.length};
    while (numSamples > 0)
    {
        // The count returned can be smaller than asked for when the range ends, so everything
        // below goes by `frames`.
        const auto frames = resampler.readRun(source, path, std::min(numSamples, runFrames), runLeft.data(),
                                              runRight.data(), scratch.data());
        if (filtering())
            filterRun(runLeft.data(), runRight.data(), frames);
        if (flat)
        {
            // nextEnvelope counts the frames in the other branch; here they are counted a run at a
            // time.
            elapsed += frames;
            if (outRight != nullptr)
            {
                juce::FloatVectorOperations::addWithMultiply(outLeft, runLeft.data(), gain, frames);
                juce::FloatVectorOperations::addWithMultiply(outRight, runRight.data(), gain, frames);
                outRight += frames;
            }
            else
            {
                // A mono output gets the average of both sides, which keeps a mono sample at its
                // own level.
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
                // The envelope can end inside a run; the run's remaining frames are then dropped.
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
    // Saved only for a voice that plays on, as the next block's starting point.
    position = path.start;
}

} // namespace velto
