/*
 * Turns MIDI notes and queued triggers into pad hits, renders each pad into its own stereo buffer,
 * and mixes those buffers with smoothed gains into the host's channels. The worker side builds
 * sounds in publish and offers them as a bank. The audio side adopts the newest bank at the start
 * of render, then updates targets, starts queued hits, and renders up to each MIDI event before
 * handling it. Preview, master gain and master peaks follow in that order. A pool on the worker
 * side keeps a reference to each built sound, so dropping one on the audio thread does not free it
 * there.
 */
#include "audio/Engine.h"

#include "audio/PadVoice.h"

#include <algorithm>
#include <cmath>

namespace velto
{
namespace
{

// Fills the slot of a pad without a sample; applies to nothing, so nothing ever starts on it.
class EmptySound : public juce::SynthesiserSound
{
public:
    ~EmptySound() override = default;
    bool appliesToNote(int) override { return false; }
    bool appliesToChannel(int) override { return false; }
};

constexpr float rampTolerance = 1.0f / 8388608.0f; // 2^-23
// An absolute floor for values at or near zero, where the relative tolerance shrinks to almost
// nothing.
constexpr float tinyMagnitude = 1.17549435e-38f;   // 2^-126

// The tolerance scales with the larger value: around 0.5, differences up to about 6e-8 count as
// equal.
bool sameTarget(float a, float b)
{
    const auto difference = std::abs(a - b);
    if (difference <= tinyMagnitude)
        return true;
    return difference <= std::max(std::abs(a), std::abs(b)) * rampTolerance;
}

void moveTowards(juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>& smoother, float target,
                 int rampSamples, bool snap)
{
    // A ramp shorter than one sample cannot run, so the value jumps. That happens before prepare,
    // or at sample rates below 50 Hz.
    if (snap || rampSamples < 1)
    {
        smoother.setCurrentAndTargetValue(target);
        return;
    }
    // A new target restarts the ramp at full length. Skipping one that differs only by rounding
    // lets a ramp already running finish on time.
    if (!sameTarget(smoother.getTargetValue(), target))
        smoother.setTargetValue(target);
}

// Mute wins over solo, and one soloed pad silences each pad that is not soloed. A gain at or below
// the minimum becomes exactly 0 instead of a very small factor; otherwise -20 dB gives 0.1.
std::array<float, numPads> padLinearGains(const std::array<PadMix, numPads>& mix)
{
    bool anySolo = false;
    for (const auto& pad : mix)
        anySolo = anySolo || pad.solo;

    std::array<float, numPads> gains{};
    for (size_t i = 0; i < mix.size(); ++i)
    {
        const auto& pad = mix[i];
        if (pad.mute || (anySolo && !pad.solo) || pad.gainDb <= limits::minGainDb)
            gains[i] = 0.0f;
        else
            gains[i] = std::pow(10.0f, pad.gainDb / 20.0f);
    }
    return gains;
}

float leftGain(float gain, float pan)
{
    return gain * (1.0f - std::max(pan, 0.0f));
}
float rightGain(float gain, float pan)
{
    return gain * (1.0f + std::min(pan, 0.0f));
}

// Multiplies one channel by a smoother, one step per frame.
void applySmoother(float* data, int count,
                   juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>& smoother)
{
    // Once the ramp has ended the gain is constant, so one vector multiply replaces the loop per
    // frame.
    if (!smoother.isSmoothing())
    {
        juce::FloatVectorOperations::multiply(data, smoother.getTargetValue(), count);
        return;
    }
    for (int i = 0; i < count; ++i)
        data[i] *= smoother.getNextValue();
}

} // namespace

//==============================================================================
Engine::Sampler::Sampler(std::array<juce::AudioBuffer<float>, numPads>& buffers,
                         const std::array<VoiceShape, numPads>& shapes,
                         const std::array<int, numPads>& layers)
    : padBuffers(buffers), emptySound(new EmptySound())
{
    // Slot i belongs to pad i from here on, which replaceSound relies on. The slots share one
    // placeholder object.
    for (int i = 0; i < numPads; ++i)
        addSound(emptySound);
    for (int i = 0; i < maxVoices; ++i)
        addVoice(new PadVoice(shapes.data(), firstInternalNote, numPads, layers.data()));
    setNoteStealingEnabled(true);
    setMinimumRenderingSubdivisionSize(1, true);
}

Engine::Sampler::~Sampler() = default;

// A null sound puts the placeholder back instead of removing the slot, so the other pads keep
// their indices.
void Engine::Sampler::replaceSound(int index, SoundPtr sound)
{
    if (index < 0)
        return;
    sounds.set(index, sound != nullptr ? sound : emptySound);
}

void Engine::Sampler::choke(int pad, int group, const std::array<int, numPads>& groups)
{
    for (auto* voice : voices)
    {
        // An idle voice reports note -1, which gives -37 here and fails the range check. Note 38
        // gives pad 2.
        const auto other = voice->getCurrentlyPlayingNote() - firstInternalNote;
        if (other != pad && other >= 0 && other < numPads && groups[(size_t)other] == group)
            static_cast<PadVoice*>(voice)->choke();
    }
}

// Ignores the buffer it is given and sends each voice to the buffer of the pad it plays. That
// separation lets renderPads apply gain, metering and output routing per pad.
void Engine::Sampler::renderVoices(juce::AudioBuffer<float>&, int startSample, int numSamples)
{
    for (auto* voice : voices)
    {
        const auto pad = voice->getCurrentlyPlayingNote() - firstInternalNote;
        if (pad >= 0 && pad < numPads)
            voice->renderNextBlock(padBuffers[(size_t)pad], startSample, numSamples);
    }
}

// Takes the oldest voice already playing the same note, so a fast roll on one pad uses up its own
// voices before cutting another pad. Otherwise the oldest voice that can play the sound goes.
juce::SynthesiserVoice* Engine::Sampler::findVoiceToSteal(juce::SynthesiserSound* sound, int,
                                                          int midiNoteNumber) const
{
    juce::SynthesiserVoice* samePad = nullptr;
    juce::SynthesiserVoice* oldest = nullptr;
    for (auto* voice : voices)
    {
        if (!voice->canPlaySound(sound))
            continue;
        if (oldest == nullptr || voice->wasStartedBefore(*oldest))
            oldest = voice;
        if (voice->getCurrentlyPlayingNote() == midiNoteNumber &&
            (samePad == nullptr || voice->wasStartedBefore(*samePad)))
            samePad = voice;
    }
    return samePad != nullptr ? samePad : oldest;
}

//==============================================================================
Engine::Engine() : sampler(padBuffers, liveShapes, chosenLayers)
{
    // Until a bank arrives, pad i answers to MIDI note 36 + i. The sampler keeps using these
    // internal notes whatever the kit maps, so two pads on one MIDI note still have separate
    // voices.
    for (int i = 0; i < numPads; ++i)
        noteMap[(size_t)i] = firstInternalNote + i;
}

Engine::~Engine()
{
    // Channel 0 addresses every channel, and false stops the voices without a tail-off.
    sampler.allNotesOff(0, false);
    sampler.clearSounds();
    liveSounds = {};
    publishedSounds = {};
    soundPool.clear();
}

void Engine::prepare(double newSampleRate, const std::array<PadMix, numPads>& mix)
{
    sampler.setCurrentPlaybackSampleRate(newSampleRate);
    previewPlayer.prepare(newSampleRate);
    // 20 ms in whole samples: 960 at 48 kHz.
    rampSamples = (int)std::floor(newSampleRate * 0.02);

    masterGain.reset(rampSamples);
    // This is 10^(-6/20), or -6 dB. The first render ramps from here to the host's gain.
    masterGain.setCurrentAndTargetValue(0.50118725f);

    const auto gains = padLinearGains(mix);
    for (size_t i = 0; i < (size_t)numPads; ++i)
    {
        auto& buffer = padBuffers[i];
        // Allocates here so that render need not, and only when the size differs, so a repeated
        // prepare keeps the memory.
        if (buffer.getNumChannels() != 2 || buffer.getNumSamples() != padBufferFrames)
            buffer.setSize(2, padBufferFrames);
        padGains[i][0].reset(rampSamples);
        padGains[i][1].reset(rampSamples);
        padGains[i][0].setCurrentAndTargetValue(leftGain(gains[i], mix[i].pan));
        padGains[i][1].setCurrentAndTargetValue(rightGain(gains[i], mix[i].pan));
    }
    meterLevels.clearPadPeaks();
}

void Engine::render(juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi, float masterGainDb,
                    const std::array<PadMix, numPads>& mix, const OutputMap& outputs)
{
    // The main output starts at channel 0. A negative count means up to two channels, and an
    // explicit one is limited to what the buffer has.
    const int mainChannels = outputs.mainChannels >= 0
                                 ? std::min(outputs.mainChannels, buffer.getNumChannels())
                                 : std::min(2, buffer.getNumChannels());
    // Clearing also sets the buffer's cleared flag, which the later silence checks read. It stays
    // set if nothing is mixed in.
    buffer.clear();
    const int length = buffer.getNumSamples();

    // Comes before the targets and hits: updateTargets reads the new kit's shapes, and hits in
    // this block must use its notes and sounds.
    takePendingBank();

    // Reading and clearing in one step means a request arriving just afterwards is kept for the
    // next block.
    const bool reset = resetPending.exchange(false);
    if (reset)
    {
        sampler.allNotesOff(0, false);
        meterLevels.clearPadPeaks();
    }

    updateTargets(mix, reset);

    for (int pad = 0; pad < numPads; ++pad)
        for (auto hits = triggers[(size_t)pad].exchange(0); hits > 0; --hits)
            play(pad, 1.0f);

    int position = 0;
    for (const auto event : midi)
    {
        // Limiting to the range from position to length keeps the frame count from going negative
        // when events are out of order. In a 512-frame block, an event at 600 is handled at 512,
        // so its note is first heard in the next block.
        const int eventPosition = juce::jlimit(position, length, event.samplePosition);
        renderPads(buffer, position, eventPosition - position, outputs, mainChannels);
        position = eventPosition;
        handleMidi(event);
    }
    renderPads(buffer, position, length - position, outputs, mainChannels);

    previewPlayer.render(buffer, mainChannels); // after the pads, before the master gain and meters

    applyMasterGain(buffer, masterGainDb);

    if (buffer.hasBeenCleared())
    {
        meterLevels.setMasterPeak(0, 0.0f);
        meterLevels.setMasterPeak(1, 0.0f);
    }
    else
    {
        meterLevels.setMasterPeak(0, buffer.getMagnitude(0, 0, length));
        if (mainChannels > 1)
            meterLevels.setMasterPeak(1, buffer.getMagnitude(1, 0, length));
    }
}

void Engine::takePendingBank()
{
    const auto* bank = banks.take();
    if (bank == nullptr)
        return;

    for (size_t pad = 0; pad < (size_t)numPads; ++pad)
    {
        // publish reuses the pointer of an unchanged pad, so only rebuilt pads swap. The reference
        // dropped here is not the last one, because the worker's pool holds another.
        if (liveSounds[pad] != bank->sounds[pad])
        {
            sampler.replaceSound((int)pad, bank->sounds[pad]);
            liveSounds[pad] = bank->sounds[pad];
        }
    }
    noteMap = bank->notes;
    monoMap = bank->monophonic;
    chokeMap = bank->chokeGroups;
    outputMap = bank->outputs;
    kitShapes = bank->shapes;
    selectionMap = bank->selections;
    banks.release(); // copied: the worker may free it
}

void Engine::updateTargets(const std::array<PadMix, numPads>& mix, bool snap)
{
    const auto gains = padLinearGains(mix);
    for (size_t i = 0; i < (size_t)numPads; ++i)
    {
        moveTowards(padGains[i][0], leftGain(gains[i], mix[i].pan), rampSamples, snap);
        moveTowards(padGains[i][1], rightGain(gains[i], mix[i].pan), rampSamples, snap);
        // The host's tune and decay, within the kit's ranges, for the hits from now on.
        auto& shape = liveShapes[i];
        // Starts from the kit's shape, then the mix overrides tune, decay, cutoff and resonance.
        // Non-finite values are replaced first, since a NaN would pass through the range limit.
        shape = kitShapes[i];
        shape.tune = std::isfinite(mix[i].tune)
                         ? juce::jlimit((float)limits::minTune, (float)limits::maxTune, mix[i].tune)
                         : 0.0f;
        // Zero is kept as a value of its own: zero, negative and non-finite decays give 0, while a
        // small positive one is raised to the minimum.
        const auto decay = std::isfinite(mix[i].decayMs) ? mix[i].decayMs : 0.0f;
        shape.decayMs =
            decay <= 0.0f ? 0.0f : juce::jlimit((float)limits::minDecayMs, (float)limits::maxDecayMs, decay);
        // The host's filter cutoff and resonance, as the tune: for the hits from now on.
        shape.filterCutoffHz =
            std::isfinite(mix[i].filterCutoffHz)
                ? juce::jlimit((float)limits::minCutoffHz, (float)limits::maxCutoffHz, mix[i].filterCutoffHz)
                : (float)limits::maxCutoffHz;
        shape.filterResonance =
            std::isfinite(mix[i].filterResonance) ? juce::jlimit(0.0f, 1.0f, mix[i].filterResonance) : 0.0f;
    }
}

void Engine::handleMidi(const juce::MidiMessageMetadata& event)
{
    // Raw bytes only: building a juce::MidiMessage from a long SysEx would allocate.
    if (event.numBytes < 3)
        return;

    // Masking off the low four bits drops the channel, so 0x99 is treated like 0x90 and pads
    // answer on every channel.
    const auto status = event.data[0] & 0xf0;
    const int data1 = event.data[1] & 0x7f;
    const int data2 = event.data[2] & 0x7f;

    // Controllers 120 and 123 both stop the voices at once. Note-offs, including note-ons with
    // velocity 0, match neither branch and leave pads playing.
    if (status == 0xb0 && (data1 == 120 || data1 == 123))
    {
        sampler.allNotesOff(0, false);
    }
    else if (status == 0x90 && data2 > 0)
    {
        meterLevels.setLastNote(data1);
        // Does not stop at the first match: pads sharing a note all start, in pad order, so a
        // later one can choke an earlier one of its group.
        for (int pad = 0; pad < numPads; ++pad)
            if (noteMap[(size_t)pad] == data1)
                play(pad, (float)data2 / 127.0f);
    }
}

void Engine::play(int pad, float velocity)
{
    const int note = firstInternalNote + pad;
    // Runs before noteOn, as it would otherwise stop the new hit too.
    if (monoMap[(size_t)pad])
        sampler.noteOff(1, note, 0.0f, false);
    if (const auto group = chokeMap[(size_t)pad]; group > 0)
        sampler.choke(pad, group, chokeMap);
    // The layer must be stored before noteOn, because the voice looks it up for the hit being
    // started. An empty pad has no sound to choose from and starts nothing, but its hit is still
    // counted.
    if (const auto* sound = static_cast<const PadSound*>(liveSounds[(size_t)pad].get()))
        chosenLayers[(size_t)pad] =
            chooseLayer(*sound, layerVelocity(velocity), selectionMap[(size_t)pad], layerTurns[(size_t)pad]);
    sampler.noteOn(1, note, velocity);
    meterLevels.countHit(pad);
}

void Engine::renderPads(juce::AudioBuffer<float>& buffer, int start, int count, const OutputMap& outputs,
                        int mainChannels)
{
    const int chunkLimit = padBuffers[0].getNumSamples();
    if (chunkLimit == 0 || mainChannels < 1)
        return; // not prepared: nothing can sound

    // Each pad's first channel and channel count: its own output where the host has it on, else the main.
    std::array<int, numPads> firstChannel{};
    std::array<int, numPads> channels{};
    for (size_t pad = 0; pad < (size_t)numPads; ++pad)
    {
        // Outputs count from 1, so output 3 reads padOutputs[2]. Zero or an out-of-range number
        // falls back to the main output.
        const auto output = outputMap[pad];
        const auto first = output >= 1 && output <= numPads ? outputs.padOutputs[(size_t)output - 1] : -1;
        // Both channels of the pair must exist: a four-channel buffer accepts a first channel of 2
        // but not 3.
        if (first >= 0 && first + 1 < buffer.getNumChannels())
        {
            firstChannel[pad] = first;
            channels[pad] = 2;
        }
        else
        {
            firstChannel[pad] = 0;
            channels[pad] = std::min(mainChannels, 2);
        }
    }
    while (count > 0)
    {
        // Pad buffers have a fixed size, so longer stretches go in pieces: 2500 frames become
        // 1024, 1024 and 452.
        const int n = std::min(count, chunkLimit);
        for (auto& padBuffer : padBuffers)
            padBuffer.clear(0, n);

        // Hits were already started through noteOn, so the MIDI is empty. The first buffer only
        // fills the parameter that renderVoices ignores.
        sampler.renderNextBlock(padBuffers[0], noMidi, 0, n);

        for (size_t pad = 0; pad < (size_t)numPads; ++pad)
        {
            auto& padBuffer = padBuffers[pad];
            const bool stereo = channels[pad] > 1;
            for (int ch = 0; ch < (stereo ? 2 : 1); ++ch)
            {
                auto& smoother = padGains[pad][(size_t)ch];
                if (padBuffer.hasBeenCleared())
                {
                    // The ramp advances through silence too, so its timing does not depend on
                    // whether the pad sounds.
                    smoother.skip(n);
                    continue;
                }
                applySmoother(padBuffer.getWritePointer(ch), n, smoother);
                buffer.addFrom(firstChannel[pad] + ch, start, padBuffer, ch, 0, n);
                // Measured after the pad's gain and before the master gain.
                meterLevels.raisePadPeak((int)pad, ch, padBuffer.getMagnitude(ch, 0, n));
            }
        }
        start += n;
        count -= n;
    }
}

void Engine::applyMasterGain(juce::AudioBuffer<float>& buffer, float masterGainDb)
{
    // At -100 dB or below the target is exactly 0, and a NaN fails the comparison and gives 0 too.
    const float target = masterGainDb > -100.0f ? std::pow(10.0f, masterGainDb / 20.0f) : 0.0f;
    moveTowards(masterGain, target, rampSamples, false);

    const int length = buffer.getNumSamples();
    if (buffer.hasBeenCleared())
    {
        masterGain.skip(length);
        return;
    }
    if (!masterGain.isSmoothing())
    {
        buffer.applyGain(masterGain.getTargetValue());
        return;
    }
    const int channels = buffer.getNumChannels();
    for (int i = 0; i < length; ++i)
    {
        // One step per frame, shared by all channels; stepping per channel would shorten the ramp
        // and give the channels different gains.
        const float gain = masterGain.getNextValue();
        for (int ch = 0; ch < channels; ++ch)
            buffer.getWritePointer(ch)[i] *= gain;
    }
}

void Engine::trigger(int pad)
{
    if (pad < 0 || pad >= numPads)
        return;
    auto& pending = triggers[(size_t)pad];
    auto current = pending.load();
    // A failed exchange reloads the count, so the limit is checked again against other threads'
    // additions. At 31 one more hit is accepted; at 32 it is dropped.
    while (current < maxTriggersPerBlock && !pending.compare_exchange_weak(current, current + 1))
    {
    }
}

//==============================================================================
juce::Result Engine::publish(const Kit& kit)
{
    Bank bank;
    // Unchanged pads keep their published sound. Up to the second loop only local state is filled
    // in, so a failure on a later pad leaves the published kit as it was.
    bank.sounds = publishedSounds;
    std::array<bool, numPads> changed{};
    std::array<std::vector<int>, numPads> newOverviews;
    std::array<std::vector<PublishedLayer>, numPads> madeOf;

    for (size_t i = 0; i < (size_t)numPads; ++i)
    {
        const auto& pad = kit.pads[i];
        bank.notes[i] = pad.note;
        bank.monophonic[i] = pad.monophonic;
        bank.shapes[i] = {(float)pad.tune,           (float)pad.attackMs,
                          (float)pad.decayMs,        pad.reverse,
                          (float)pad.velocity,       pad.filterType,
                          (float)pad.filterCutoffHz, (float)pad.filterResonance,
                          (float)pad.filterVelocity};
        bank.chokeGroups[i] = pad.chokeGroup;
        bank.outputs[i] = pad.output;
        bank.selections[i] = pad.layerSelection;

        if (auto settings = validateSettings(pad); settings.failed())
            return settings;

        for (const auto& layer : pad.layers)
            madeOf[i].push_back({layer.wav, layer.trimStartFrame, layer.trimEndFrame, layer.lowVelocity,
                                 layer.highVelocity, layer.gainDb, layer.tune});
        // Only what the layers are made of is compared. Changing a pad's note, choke group or
        // shape therefore does not rebuild its sound.
        changed[i] = madeOf[i] != publishedLayers[i];
        if (!changed[i])
            continue;

        if (pad.layers.empty())
        {
            bank.sounds[i] = nullptr;
            continue;
        }

        // Built for the internal note, not pad.note, so remapping the pad needs no new sound.
        auto* sound = new PadSound(firstInternalNote + (int)i);
        bank.sounds[i] = sound; // owned from here, also when a layer below fails
        for (const auto& layer : pad.layers)
        {
            // The decode made when the kit was read, if it was; otherwise made (and checked) here, once.
            // Every voice of the layer reads this one decode.
            std::shared_ptr<const DecodedAudio> audio;
            if (auto wav = layer.wav.decoded(audio); wav.failed())
                return wav;
            if (audio == nullptr)
                return juce::Result::fail("A layer needs a sample.");
            if (auto trim = validateTrim(layer); trim.failed())
                return trim;

            const auto length = (int64_t)audio->audio.getNumSamples();
            // A trim end of 0 means the end of the sample. With 48000 frames and a start of 1000,
            // that gives 47000 frames; an end of 24000 gives 23000 and marks the layer as cut
            // short.
            const auto end = layer.trimEndFrame == 0 ? length : layer.trimEndFrame;
            const auto frames = (int)(end - layer.trimStartFrame);
            if (newOverviews[i].empty()) // the pad's small waveform is its first layer's
                newOverviews[i] = PadOverviews::measure(audio->audio, (int)layer.trimStartFrame, frames);
            sound->addLayer(std::move(audio), layer.trimStartFrame, frames, end < length, layer.lowVelocity,
                            layer.highVelocity, (float)layer.gainDb, (float)layer.tune);
        }
    }

    for (size_t i = 0; i < (size_t)numPads; ++i)
    {
        if (!changed[i])
            continue;
        publishedLayers[i] = std::move(madeOf[i]);
        // The pool takes its reference before the bank is offered, so the audio thread cannot end
        // up holding the last one.
        if (bank.sounds[i] != nullptr)
            soundPool.push_back(bank.sounds[i]);
    }
    publishedSounds = bank.sounds;
    padOverviews.replace(changed, std::move(newOverviews));
    // From here the audio thread may take the bank. It is moved away, so its sounds were copied to
    // publishedSounds first.
    banks.publish(std::move(bank));

    collectRetired();
    return juce::Result::ok();
}

void Engine::collectRetired()
{
    // Old banks go first because they hold references to sounds, which can then be freed in the
    // same pass.
    banks.retire();
    soundPool.erase(std::remove_if(soundPool.begin(), soundPool.end(),
                                   [](const SoundPtr& sound) { return sound->getReferenceCount() == 1; }),
                    soundPool.end());
    previewPlayer.collectRetired();
}

} // namespace velto
