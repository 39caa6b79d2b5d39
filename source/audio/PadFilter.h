#pragma once

namespace velto
{

enum class FilterMode
{
    off,
    lowPass,
    highPass,
    bandPass
};

// How a pad's filter sounds, as the pad's settings give it.
struct FilterShape
{
    FilterMode mode = FilterMode::off;
    float cutoffHz = 20000.0f; // the band-pass's centre
    float resonance = 0.0f;    // 0: no peak (Q 0.7071) .. 1: close to self-oscillation
    float velocity = 0.0f;     // how far soft hits move the cutoff: 0 .. 1
};

// A pad voice's resonant filter, stereo: a state-variable filter in the topology-preserving (trapezoidal)
// form after Zavalishin, stable at any cutoff and resonance and well behaved while they move; its states are
// doubles, so low cutoffs at high rates keep their precision. Every mode is a mix of the one filter's three
// outputs (input = low + k x band + high), so a change of mode, cutoff or resonance glides over
// `smoothingMs`: the cutoff in octaves and the resonance are ramped, the coefficients worked out from them
// every `controlFrames` frames and ramped linearly between. The band-pass peaks at unity gain. Off and
// settled, processing returns at once. Nothing allocates, locks or logs, `prepare` included.
class PadFilter
{
public:
    static constexpr float minCutoffHz = 20.0f;
    static constexpr float maxCutoffHz = 20000.0f;
    static constexpr double butterworthQ = 0.70710678118654752;
    static constexpr double maxQ = 32.0; // resonance 1: a 30 dB peak, a ring of 2Q / 2 pi fc seconds
    static constexpr double maxCutoffRatio = 0.49; // of the sample rate, where the prewarping stays finite
    static constexpr double smoothingMs = 10.0;
    static constexpr int controlFrames = 16;
    static constexpr double velocityOctaves = 4.0;

    // The Q that `resonance` (0 .. 1) gives: 0.7071 to `maxQ`, evenly in octaves.
    static double qFor(float resonance) noexcept;
    // The cutoff a hit of `noteVelocity` (the framework's 0 .. 1, MIDI velocity / 127) plays `shape` at,
    // within 20 Hz .. 20 kHz.
    static double cutoffFor(const FilterShape& shape, float noteVelocity) noexcept;

    void prepare(double sampleRate) noexcept;
    // Clears the filter's memory and jumps to the targets last set (a hit's start: set its target first).
    void reset() noexcept;
    // What the filter glides to from where it is, for a hit of `noteVelocity`.
    void setTarget(const FilterShape& shape, float noteVelocity) noexcept;
    // Filters `frames` frames in place; `right` is null for mono.
    void process(float* left, float* right, int frames) noexcept;

    // Off and not gliding: `process` leaves the audio as it is.
    bool isBypassed() const noexcept { return mode == FilterMode::off && rampLeft == 0; }

private:
    // What is ramped: the cutoff in octaves above minCutoffHz, the resonance, and the weights of the low,
    // band and high outputs (the band's before its k).
    struct Controls
    {
        double octaves = 0.0;
        double resonance = 0.0;
        double low = 1.0, band = 1.0, high = 1.0;
    };
    // The per-frame coefficients: g = tan(pi fc / fs), the damping k = 1 / Q, and the output's weights.
    struct Coefficients
    {
        double g = 0.0, k = 0.0, low = 1.0, band = 0.0, high = 1.0;
    };

    Coefficients coefficientsFor(const Controls& controls) const noexcept;
    // `frames` frames, each with the coefficients a `step` further on (the last ending where `now` is set
    // next).
    template <bool stereo>
    void glide(float* left, float* right, int frames, const Coefficients& step) noexcept;
    // `frames` frames at `now`.
    template <bool stereo> void hold(float* left, float* right, int frames) noexcept;

    double sampleRate = 44100.0;
    int rampFrames = 441;
    FilterMode mode = FilterMode::off;
    Controls target, current, rampStep;
    int rampLeft = 0;
    Coefficients now;
    double low[2] = {}, band[2] = {}; // the two integrators' states per channel
};

} // namespace velto
