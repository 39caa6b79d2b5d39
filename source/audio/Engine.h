#pragma once

#include "audio/PadVoice.h"
#include "model/Kit.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace velto
{

// A WAV decoded once to float audio, with waveform peaks for the editor. Immutable once built and shared
// between the generation workflow, the pad-edit draft and the preview requests.
struct PreviewAudio
{
    explicit PreviewAudio(std::shared_ptr<const DecodedAudio> source)
        : decoded(std::move(source)), audio(decoded->audio), sampleRate(decoded->sampleRate)
    {
    }

    const std::shared_ptr<const DecodedAudio> decoded; // the decode kept with the WAV's bytes
    const juce::AudioBuffer<float>& audio;
    const double sampleRate;
    // Per channel: for each bucket the minimum then the maximum sample, scaled to -32767..32767.
    std::vector<std::vector<int>> peaks;
};

// Plays the eight pads of the current kit on the audio thread. Kit contents are decoded on the worker
// thread (`publish`) and handed over through one atomic pointer; the audio thread never allocates, frees
// or waits on another thread's lock.
class Engine
{
public:
    using SoundPtr = juce::ReferenceCountedObjectPtr<juce::SynthesiserSound>;

    static constexpr int maxVoices = 32;
    static constexpr int padBufferFrames = 1024;
    static constexpr int maxTriggersPerBlock = 32;
    static constexpr int firstInternalNote = 36;

    class Sampler : public juce::Synthesiser
    {
    public:
        // The voices play each pad with its shape from `shapes`.
        Sampler(std::array<juce::AudioBuffer<float>, numPads>& padBuffers,
                const std::array<VoiceShape, numPads>& shapes);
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

    struct Bank
    {
        uint64_t sequence = 0;
        std::array<int, numPads> notes{};
        std::array<bool, numPads> monophonic{};
        std::array<SoundPtr, numPads> sounds;
        // The shapes' settings that only the kit holds (the tune and decay come from the mix), choke groups
        // and outputs.
        std::array<VoiceShape, numPads> shapes{};
        std::array<int, numPads> chokeGroups{};
        std::array<int, numPads> outputs{};
    };

    // Where the render buffer holds the outputs: the main output's channels (-1: the first two, or the one)
    // and the first channel of each stereo output "Pad 1".."Pad 8" (-1 where the output is off; a pad sent
    // there plays on the main output).
    struct OutputMap
    {
        OutputMap() { padOutputs.fill(-1); }
        int mainChannels = -1;
        std::array<int, numPads> padOutputs{};
    };

    // One preview transport command, made off the audio thread and owned by the engine.
    struct PreviewRequest
    {
        uint64_t id = 0;
        uint64_t stopCount = 0;
        int64_t serial = 0;
        int64_t startFrame = 0;
        int64_t endFrame = 0;
        int fadeFrames = 0;
        double positionFrame = 0.0;
        bool playing = false;
        std::shared_ptr<const PreviewAudio> audio;
    };

    static constexpr int maxPeakBuckets = 2048;
    static constexpr int overviewBuckets = 64;

    // A pad's small waveform: for each of up to 64 slices of its trimmed range, the largest magnitude of any
    // channel, 0 to 1000. Made once per sample or trim change; `revision` changes with it (0: never made).
    struct PadOverview
    {
        uint64_t revision = 0;
        std::vector<int> peaks; // empty for an empty pad
    };

    Engine();
    ~Engine();

    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Audio thread.
    void prepare(double sampleRate, const std::array<PadMix, numPads>& mix);
    void render(juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi, float masterGainDb,
                const std::array<PadMix, numPads>& mix, const OutputMap& outputs = {});
    void play(int pad, float velocity);

    // Worker thread only (never concurrently with each other).
    juce::Result publish(const Kit& kit);
    void collectRetired();

    // Preview: decoding and requests on the worker thread, rendering on the audio thread.
    // Uses the decode kept with the bytes (made here if there is none yet), so a kit's sample or a take is
    // decoded once for its waveform, its preview and the pad that plays it.
    static juce::Result preparePreview(const WavData& wav, std::shared_ptr<const PreviewAudio>& out);
    void setPreview(std::shared_ptr<const PreviewAudio> audio, int64_t startFrame, int64_t endFrame,
                    double positionFrame, bool play, int64_t serial);
    // Adds the preview to the first `channels` channels of `buffer` (-1: all of them).
    void renderPreview(juce::AudioBuffer<float>& buffer, int channels = -1);

    // Any thread.
    void trigger(int pad);
    void clearPadPeaks();
    // The output levels for the editor's meters: the last block's peaks, the hit counts, and each pad's peak
    // since the last reading (taken, so a peak raised meanwhile shows next time).
    struct Meters
    {
        std::array<float, 2> master{};
        std::array<int, numPads> hits{};
        std::array<std::array<float, 2>, numPads> pads{};
    };
    Meters takeMeters();
    void stopPreview();

    // Any thread: the overview of a pad's trimmed range as last published.
    PadOverview overview(int pad) const;

    // The sound last published for a pad (null when empty); lets callers see whether a pad was rebuilt.
    const juce::SynthesiserSound* publishedSound(int pad) const { return publishedSounds[(size_t)pad].get(); }
    // Worker side: sounds still kept alive for the audio thread, and preview requests not yet freed.
    size_t pooledSoundCount() const { return soundPool.size(); }
    size_t previewRequestCount() const { return previewRequests.size(); }

    std::atomic<int> lastNote{-1};
    std::array<std::atomic<float>, 2> masterPeaks{};
    std::array<std::array<std::atomic<float>, 2>, numPads> padPeaks{};
    std::array<std::atomic<int>, numPads> padHits{};
    std::array<std::atomic<int>, numPads> pendingTriggers{};
    std::atomic<bool> resetRequested{false};
    std::atomic<uint64_t> appliedSequence{0};

    std::atomic<int64_t> previewSerial{0};
    std::atomic<double> previewPositionOut{0.0};
    std::atomic<bool> previewPlayingOut{false};

private:
    using Smoother = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    void takePendingBank();
    void updateTargets(const std::array<PadMix, numPads>& mix, bool snap);
    void handleMidi(const juce::MidiMessageMetadata& event);
    void renderPads(juce::AudioBuffer<float>& buffer, int start, int count, const OutputMap& outputs,
                    int mainChannels);
    void applyMasterGain(juce::AudioBuffer<float>& buffer, float masterGainDb);
    void resetPadPeaks();

    void publishPreviewState();

    std::atomic<Bank*> pendingBank{nullptr};
    std::atomic<PreviewRequest*> pendingPreview{nullptr};
    std::atomic<uint64_t> acceptedPreview{0};
    std::atomic<uint64_t> releasedPreview{0};
    std::atomic<uint64_t> previewStops{0};

    // Audio side.
    std::array<juce::AudioBuffer<float>, numPads> padBuffers;
    std::array<std::array<Smoother, 2>, numPads> padGains;
    Smoother masterGain{0.0f};
    int rampSamples = 0;
    double sampleRate = 48000.0;
    std::array<int, numPads> noteMap{};
    std::array<bool, numPads> monoMap{};
    std::array<int, numPads> chokeMap{};
    std::array<int, numPads> outputMap{};
    std::array<VoiceShape, numPads> kitShapes{};
    std::array<VoiceShape, numPads> liveShapes{}; // the kit's, with the tune and decay of the mix
    std::array<SoundPtr, numPads> liveSounds;
    Sampler sampler;
    const juce::MidiBuffer noMidi;
    PreviewRequest* currentPreview = nullptr;
    uint64_t seenStops = 0;
    double previewPosition = 0.0;
    bool previewPlaying = false;
    std::array<float, 6 * Resampler::maxReach> previewScratch{};
    std::array<float, 128> previewLeft{}, previewRight{}; // a run of the preview's frames

    // Worker side.
    std::array<WavData, numPads> publishedWav;
    std::array<int64_t, numPads> publishedTrimStart{};
    std::array<int64_t, numPads> publishedTrimEnd{};
    std::array<SoundPtr, numPads> publishedSounds;
    std::vector<SoundPtr> soundPool;
    std::vector<std::unique_ptr<Bank>> banks;
    uint64_t publishCount = 0;
    std::vector<std::unique_ptr<PreviewRequest>> previewRequests;
    uint64_t previewCount = 0;

    // Written by the worker, read by the editor: guarded by their own lock, never taken on the audio thread.
    mutable std::mutex overviewLock;
    std::array<PadOverview, numPads> overviews;
    uint64_t overviewCount = 0;
};

} // namespace velto
