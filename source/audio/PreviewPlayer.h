#pragma once

#include "audio/Handover.h"
#include "audio/Resampler.h"
#include "model/Sample.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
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

// Where the preview transport is, as the audio thread last left it: the serial of the request it adopted
// last, the position in the source's frames, and whether it plays.
struct PreviewTransport
{
    int64_t serial = 0;
    double positionFrame = 0.0;
    bool playing = false;
};

// Plays one range of a decoded sample for auditioning, through the resampler the pads use. Requests are made
// off the audio thread and handed over; a stop wins over every request made before it.
class PreviewPlayer
{
public:
    static constexpr int maxPeakBuckets = 2048;

    PreviewPlayer() = default;
    PreviewPlayer(const PreviewPlayer&) = delete;
    PreviewPlayer& operator=(const PreviewPlayer&) = delete;

    // Worker thread: the preview audio of `wav`, from the decode kept with the bytes (made here if there is
    // none yet), so a kit's sample or a take is decoded once for its waveform, its preview and the pad that
    // plays it.
    static juce::Result decode(const WavData& wav, std::shared_ptr<const PreviewAudio>& out);

    // Worker thread (one at a time, with `collectRetired`): plays, or holds paused, the range from
    // `startFrame` to `endFrame` (0: the sample's end) from `positionFrame`, reported under `serial`.
    void request(std::shared_ptr<const PreviewAudio> audio, int64_t startFrame, int64_t endFrame,
                 double positionFrame, bool play, int64_t serial);
    // Frees the requests the audio thread has passed; `requestCount` says how many are kept.
    void collectRetired() { requests.retire(); }
    size_t requestCount() const { return requests.size(); }

    // Any thread.
    void stop();
    PreviewTransport state() const;

    // Audio thread.
    void prepare(double outputRate) { sampleRate = outputRate; }
    // Adds the preview to the first `channels` channels of `buffer` (-1: all of them).
    void render(juce::AudioBuffer<float>& buffer, int channels = -1);

private:
    // One transport command, owned by the handover.
    struct Request
    {
        uint64_t stopCount = 0;
        int64_t serial = 0;
        int64_t startFrame = 0;
        int64_t endFrame = 0;
        int fadeFrames = 0;
        double positionFrame = 0.0;
        bool playing = false;
        std::shared_ptr<const PreviewAudio> audio;
    };

    void publishState();

    Handover<Request> requests;
    std::atomic<uint64_t> stops{0};

    // Written by the audio thread (and a stop), read by any.
    std::atomic<int64_t> serialOut{0};
    std::atomic<double> positionOut{0.0};
    std::atomic<bool> playingOut{false};

    // Audio side.
    double sampleRate = 48000.0;
    Request* current = nullptr;
    uint64_t seenStops = 0;
    double position = 0.0;
    bool playing = false;
    std::array<float, 6 * Resampler::maxReach> scratch{};
    std::array<float, 128> runLeft{}, runRight{}; // a run of the preview's frames
};

} // namespace velto
