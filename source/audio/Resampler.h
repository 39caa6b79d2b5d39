#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace velto
{

// A stretch of one or two channels of float audio as the resampler reads it: `length` frames from the
// pointers, silence outside them, and a trim fade over `fadeFrames` frames at the range's end (or, when
// `fadeAtStart`, at its start, which a reversed hit plays last).
struct SourceRange
{
    const float* left = nullptr;
    const float* right = nullptr; // null for mono
    int length = 0;
    int fadeFrames = 0;
    bool fadeAtStart = false;

    // The frames read as they are; the others are faded or silent.
    int plainBegin() const noexcept { return fadeAtStart ? fadeFrames : 0; }
    int plainEnd() const noexcept { return fadeAtStart ? length : length - fadeFrames; }
    float at(const float* channel, int frame) const noexcept;
};

// A straight path through a range: output frame i is read at p(i), where p(0) = `start` and
// p(i + 1) = p(i) + `step` (the sum a voice keeps), or at length - 1 - p(i) when `reversed`; the kernel is at
// `scale` and `reach`. The path ends at the first frame from which the next position passes `end`.
struct ReadPath
{
    double start = 0.0;
    double step = 1.0;
    bool reversed = false;
    double scale = 1.0;
    int reach = 16; // the unit kernel's
    double end = std::numeric_limits<double>::infinity();
};

// Band-limited interpolation: a Kaiser-windowed sinc of 32 taps (16 zero crossings each side), read from a
// polyphase table with linear interpolation between its 256 phases, each phase's weights summing to 1. At
// ratios up to 1 (playing slower or at the output's rate) its cutoff is the source's Nyquist frequency and a
// read on a frame is that frame; pitching up, the kernel is stretched so that its cutoff follows the output's
// Nyquist frequency (0.96 of it, so that what the transition band lets fold back lands above 20 kHz at
// 48 kHz), and tones that would land above it are removed rather than folded back. The stretch is capped at
// `maxReach` source frames each side (ratios up to about 15). The tables are built once, before the audio
// thread uses them; reading allocates nothing and takes no lock.
class Resampler
{
public:
    static constexpr int halfTaps = 16;
    static constexpr int taps = 2 * halfTaps;
    static constexpr int phases = 256;
    static constexpr int resolution = 512; // table points per zero crossing for the stretched kernel
    static constexpr int maxReach = 256;
    static constexpr double cutoff = 0.96;
    static constexpr double kaiserBeta = 8.6;

    // The one shared table (built on first use; the engine asks for it when it is made).
    static const Resampler& get();

    // The kernel's scale at `ratio` source frames per output frame: 1 up to 1, then cutoff / ratio.
    static double scaleFor(double ratio) noexcept;
    // Source frames each side of the position that the kernel reads at `scale`.
    static int reachFor(double scale) noexcept;

    // One output frame of `source` at position `position` (in source frames; may be fractional and lie
    // outside the range), read with the kernel at `scale` and `reach`. `scratch` holds 6 * maxReach floats.
    void read(const SourceRange& source, double position, double scale, int reach, float& left, float& right,
              float* scratch) const noexcept;

    // The instruction sets a run is read with: SSE2, which every x86-64 processor has, or AVX2 with FMA (the
    // same sums in wider lanes, so within float rounding of SSE2).
    enum class Instructions
    {
        sse2,
        avx2
    };
    // The widest set this processor has; runs use it unless told otherwise.
    static Instructions widest() noexcept;

    // Up to `frames` output frames along `path` into `left` and `right` (both written; the same for mono),
    // each as `read` gives it, stopping after the path's last frame; moves `path.start` past them and answers
    // how many it read. The frames whose kernel lies in the plain part of the range are read in place, in one
    // tight loop; the others (near the ends, or on a frame at the unit kernel) through `read`.
    int readRun(const SourceRange& source, ReadPath& path, int frames, float* left, float* right,
                float* scratch) const noexcept
    {
        return readRun(source, path, frames, left, right, scratch, instructions);
    }
    int readRun(const SourceRange& source, ReadPath& path, int frames, float* left, float* right,
                float* scratch, Instructions set) const noexcept;

    // The prototype kernel (unit cutoff), as the tables hold it: windowed sinc of `x` zero crossings.
    static double prototype(double x) noexcept;

private:
    Resampler();

    // Writes the 2 * reach weights for the frames from floor(position) - reach + 1 onwards.
    void kernel(double fraction, double scale, int reach, float* weights) const noexcept;

    std::vector<float> polyphase;      // (phases + 1) rows of `taps` weights
    std::vector<float> polyphaseSlope; // each row's step to the next
    std::vector<float> oneSided;       // prototype at 0 .. halfTaps, `resolution` points per unit
    std::vector<float> oneSidedSlope;
    Instructions instructions = Instructions::sse2;
};

} // namespace velto
