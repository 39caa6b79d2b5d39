#pragma once

#include "audio/PadFilter.h"
#include "audio/Resampler.h"
#include "model/Kit.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <memory>

namespace velto
{

// One layer of a pad as the voices play it: the kept range of the shared decoded audio, read in place (no
// copy per pad), with the hits it answers, its gain and its tune. A range cut short of the sample's end fades
// out over its last frames, applied as they are read; played backwards, the fade is at the range's start
// instead, which is then played last.
struct LayerSound
{
    // The range as the resampler reads it, forwards or backwards.
    SourceRange range(bool reversed) const noexcept
    {
        return {left, right, length, reversed ? reverseFadeFrames : fadeFrames, reversed};
    }

    std::shared_ptr<const DecodedAudio> audio;
    const float* left = nullptr;
    const float* right = nullptr; // null for mono
    int length = 0;
    int fadeFrames = 0;
    int plainFrames = 0; // frames before the fade, read as they are
    // Played backwards, the range always fades at its start: that is what a hit ends on.
    int reverseFadeFrames = 0;
    int lowVelocity = limits::minVelocity;
    int highVelocity = limits::maxVelocity;
    float gain = 1.0f; // linear
    float tune = 0.0f; // semitones, added to the pad's
};

// A pad's layers as the voices play them; built on the worker, never changed once handed over.
class PadSound : public juce::SynthesiserSound
{
public:
    // No layers yet; answers MIDI note `note` only.
    explicit PadSound(int note);
    // One layer of `frames` frames from `start`, which must lie within `decoded`, for every velocity.
    PadSound(std::shared_ptr<const DecodedAudio> decoded, int64_t start, int frames, bool cutShort, int note);

    bool appliesToNote(int midiNoteNumber) override { return midiNoteNumber == rootNote && layerCount > 0; }
    bool appliesToChannel(int) override { return true; }

    // Adds a layer (at most 16) as the constructor above makes one, with its velocity range, gain and tune.
    void addLayer(std::shared_ptr<const DecodedAudio> decoded, int64_t start, int frames, bool cutShort,
                  int lowVelocity, int highVelocity, float gainDb, float tune);

    // The layer at `index`, or the first when it is out of range.
    const LayerSound& layer(int index) const noexcept
    {
        return layers[index >= 0 && index < layerCount ? (size_t)index : 0];
    }

    std::array<LayerSound, limits::maxLayers> layers;
    int layerCount = 0;
    const int rootNote;
};

// How a pad's hits play: pitch, envelope, direction and how much the note's velocity counts.
struct VoiceShape
{
    float tune = 0.0f;     // semitones
    float attackMs = 0.0f; // linear fade-in from silence
    float decayMs = 0.0f;  // 0 plays the whole range; else -60 dB this long after the attack, then the end
    bool reverse = false;
    float velocity = 1.0f; // gain = 1 - velocity x (1 - note velocity)
    // The pad's filter: its type and velocity amount from the kit, its cutoff and resonance from the host.
    FilterType filterType = FilterType::off;
    float filterCutoffHz = 20000.0f;
    float filterResonance = 0.0f;
    float filterVelocity = 0.0f;
};

// Plays a PadSound through the band-limited resampler at the ratio (sample rate / output rate) x
// 2^(tune / 12), with the shape's envelope. A pad plays its range to the end: a note-off (tail-off request)
// is ignored; only a hard stop (all notes off, monophonic retrigger), a choke (a 5 ms fade), the decay or the
// end of the range ends the voice. Allocates nothing.
class PadVoice : public juce::SynthesiserVoice
{
public:
    static constexpr double chokeMs = 5.0;

    // `shapes` holds `shapeCount` pads' shapes, the pad's being the one at its sound's note less `firstNote`;
    // without them every hit plays plainly. `layerChoices`, indexed alike, holds the layer the next hit of
    // each pad plays (without it, the first).
    explicit PadVoice(const VoiceShape* shapes = nullptr, int firstNote = 0, int shapeCount = 0,
                      const int* layerChoices = nullptr);

    bool canPlaySound(juce::SynthesiserSound* sound) override;
    void startNote(int midiNoteNumber, float velocity, juce::SynthesiserSound* sound, int) override;
    void stopNote(float velocity, bool allowTailOff) override;
    void pitchWheelMoved(int) override {}
    void controllerMoved(int, int) override {}

    // Fades the voice out over 5 ms, then ends it; a voice already fading keeps its fade.
    void choke() noexcept;

    using juce::SynthesiserVoice::renderNextBlock;
    void renderNextBlock(juce::AudioBuffer<float>& output, int startSample, int numSamples) override;

private:
    // The envelope's gain for the next frame; false once the voice has ended.
    bool nextEnvelope(float& level) noexcept;
    bool envelopeIsFlat() const noexcept { return elapsed >= attackFrames && decayFrames == 0 && !choking; }

    // The pad's filter runs over each run of resampled frames, before the envelope and gain.
    void filterRun(float* left, float* right, int frames) noexcept { filter.process(left, right, frames); }
    bool filtering() const noexcept { return !filter.isBypassed(); }

    const VoiceShape* shapes;
    const int firstShapeNote;
    const int shapes_count;
    const int* choices;

    const LayerSound* playing = nullptr;
    PadFilter filter;
    double filterRate = 0.0;

    SourceRange source;
    double pitchRatio = 1.0;
    double scale = 1.0;
    int reach = Resampler::halfTaps;
    bool reversed = false;
    double position = 0.0; // in played frames: backwards, frame length - 1 - position of the range
    float gain = 0.0f;

    int64_t elapsed = 0;
    int64_t attackFrames = 0;
    int64_t decayFrames = 0; // 0: no decay
    double decayLevel = 1.0;
    double decayFactor = 1.0;
    bool choking = false;
    int64_t chokeFrames = 1;
    int64_t chokeLeft = 0; // frames of the choke's fade still to play

    std::array<float, 6 * Resampler::maxReach> scratch{};
    // A run of resampled frames before the envelope and gain.
    static constexpr int runFrames = 128;
    std::array<float, runFrames> runLeft{}, runRight{};
};

} // namespace velto
