#pragma once

#include "audio/Handover.h"
#include "audio/LayerChoice.h"
#include "audio/Meters.h"
#include "audio/PadOverviews.h"
#include "audio/PadVoice.h"
#include "audio/PreviewPlayer.h"
#include "model/Kit.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <vector>

namespace velto
{

// Plays the eight pads of the current kit on the audio thread, mixes the preview in and feeds the meters. Kit
// contents are decoded on the worker thread (`publish`) and handed over; the audio thread never allocates,
// frees or waits on another thread's lock.
class Engine
{
public:
    // Where the render buffer holds the outputs: the main output's channels (-1: the first two, or the one)
    // and the first channel of each stereo output "Pad 1".."Pad 8" (-1 where the output is off; a pad sent
    // there plays on the main output).
    struct OutputMap
    {
        OutputMap() { padOutputs.fill(-1); }
        int mainChannels = -1;
        std::array<int, numPads> padOutputs{};
    };

    Engine();
    ~Engine();

    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Audio thread.
    void prepare(double sampleRate, const std::array<PadMix, numPads>& mix);
    void render(juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi, float masterGainDb,
                const std::array<PadMix, numPads>& mix, const OutputMap& outputs = {});

    // Worker thread only (never concurrently with each other, nor with the preview's requests).
    juce::Result publish(const Kit& kit);
    void collectRetired();

    // Any thread: a full-velocity hit on `pad` in the next block (up to 32 wait per pad), and a reset there:
    // every voice stopped, the pads' peaks cleared, the mix's gains at their targets at once.
    void trigger(int pad);
    void requestReset() { resetPending.store(true); }

    // The preview player (mixed in after the pads, before the master gain), the meters, and the pads' small
    // waveforms as last published.
    PreviewPlayer& preview() { return previewPlayer; }
    Meters& meters() { return meterLevels; }
    const PadOverviews& overviews() const { return padOverviews; }

    // What is still to happen at the next block: a reset, the triggers waiting for a pad.
    bool resetRequested() const { return resetPending.load(); }
    int pendingTriggers(int pad) const { return triggers[(size_t)pad].load(); }
    // The sound last published for a pad (null when empty); lets callers see whether a pad was rebuilt.
    const juce::SynthesiserSound* publishedSound(int pad) const { return publishedSounds[(size_t)pad].get(); }
    // Worker side: sounds still kept alive for the audio thread.
    size_t pooledSoundCount() const { return soundPool.size(); }

private:
    static constexpr int maxVoices = 32;
    static constexpr int padBufferFrames = 1024;
    static constexpr int maxTriggersPerBlock = 32;
    static constexpr int firstInternalNote = 36;

    using SoundPtr = juce::ReferenceCountedObjectPtr<juce::SynthesiserSound>;
    using Smoother = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    class Sampler : public juce::Synthesiser
    {
    public:
        // The voices play each pad with its shape from `shapes` and the layer `layers` holds for its hit.
        Sampler(std::array<juce::AudioBuffer<float>, numPads>& padBuffers,
                const std::array<VoiceShape, numPads>& shapes, const std::array<int, numPads>& layers);
        ~Sampler() override;

        // Swaps one pad's sound slot; only the audio thread uses the sampler after construction, so the
        // synthesiser's lock is not taken.
        void replaceSound(int index, SoundPtr sound);
        // Starts the 5 ms fade of every voice of `group` (1 to 8) that plays another pad than `pad`.
        void choke(int pad, int group, const std::array<int, numPads>& groups);

    protected:
        using juce::Synthesiser::renderVoices;
        void renderVoices(juce::AudioBuffer<float>& buffer, int startSample, int numSamples) override;
        juce::SynthesiserVoice* findVoiceToSteal(juce::SynthesiserSound* sound, int midiChannel,
                                                 int midiNoteNumber) const override;

    private:
        std::array<juce::AudioBuffer<float>, numPads>& padBuffers;
        SoundPtr emptySound;
    };

    // A published kit as the audio thread adopts it.
    struct Bank
    {
        std::array<int, numPads> notes{};
        std::array<bool, numPads> monophonic{};
        std::array<SoundPtr, numPads> sounds;
        // The shapes' settings that only the kit holds (the tune and decay come from the mix), choke groups
        // and outputs.
        std::array<VoiceShape, numPads> shapes{};
        std::array<int, numPads> chokeGroups{};
        std::array<int, numPads> outputs{};
        std::array<LayerSelection, numPads> selections{};
    };

    void takePendingBank();
    void updateTargets(const std::array<PadMix, numPads>& mix, bool snap);
    void handleMidi(const juce::MidiMessageMetadata& event);
    void play(int pad, float velocity);
    void renderPads(juce::AudioBuffer<float>& buffer, int start, int count, const OutputMap& outputs,
                    int mainChannels);
    void applyMasterGain(juce::AudioBuffer<float>& buffer, float masterGainDb);

    Handover<Bank> banks;
    std::array<std::atomic<int>, numPads> triggers{};
    std::atomic<bool> resetPending{false};

    PreviewPlayer previewPlayer;
    Meters meterLevels;
    PadOverviews padOverviews;

    // Audio side.
    std::array<juce::AudioBuffer<float>, numPads> padBuffers;
    std::array<std::array<Smoother, 2>, numPads> padGains;
    Smoother masterGain{0.0f};
    int rampSamples = 0;
    std::array<int, numPads> noteMap{};
    std::array<bool, numPads> monoMap{};
    std::array<int, numPads> chokeMap{};
    std::array<int, numPads> outputMap{};
    std::array<VoiceShape, numPads> kitShapes{};
    std::array<VoiceShape, numPads> liveShapes{}; // the kit's, with the tune and decay of the mix
    std::array<SoundPtr, numPads> liveSounds;
    std::array<LayerSelection, numPads> selectionMap{};
    std::array<LayerTurn, numPads> layerTurns{};
    std::array<int, numPads> chosenLayers{}; // the layer of each pad's hit being started
    Sampler sampler;
    const juce::MidiBuffer noMidi;

    // Worker side: what each published sound was made of.
    struct PublishedLayer
    {
        WavData wav;
        int64_t trimStart = 0, trimEnd = 0;
        int lowVelocity = 0, highVelocity = 0;
        double gainDb = 0.0, tune = 0.0;
        bool operator==(const PublishedLayer& other) const
        {
            return wav == other.wav && trimStart == other.trimStart && trimEnd == other.trimEnd &&
                   lowVelocity == other.lowVelocity && highVelocity == other.highVelocity &&
                   gainDb == other.gainDb && tune == other.tune;
        }
    };
    std::array<std::vector<PublishedLayer>, numPads> publishedLayers;
    std::array<SoundPtr, numPads> publishedSounds;
    std::vector<SoundPtr> soundPool;
};

} // namespace velto
