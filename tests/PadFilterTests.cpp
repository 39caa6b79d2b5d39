// The pad's resonant filter, measured with sines: its response against the analogue two-pole state-variable
// filter it is the trapezoidal (bilinear) image of, its stability at full resonance while the cutoff sweeps,
// the glides that keep automation from clicking, and how a hit's velocity moves the cutoff.

#include "audio/PadFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

using namespace velto;

namespace
{

constexpr double pi = 3.14159265358979323846;
constexpr int blockFrames = 512;

const char* modeName(FilterMode mode)
{
    switch (mode)
    {
    case FilterMode::off:
        return "off";
    case FilterMode::lowPass:
        return "low-pass";
    case FilterMode::highPass:
        return "high-pass";
    case FilterMode::bandPass:
        return "band-pass";
    }
    return "?";
}

// The analogue state-variable filter's gain at `frequency`, its cutoff prewarped as the bilinear transform
// maps it: at Omega = tan(pi f / fs) / tan(pi fc / fs) the textbook low-pass 1 / (s^2 + s / Q + 1), high-pass
// s^2 / (...) and band-pass (s / Q) / (...), normalised to unity at its centre.
double textbookGain(FilterMode mode, double cutoff, double q, double frequency, double rate)
{
    const auto omega = std::tan(pi * frequency / rate) / std::tan(pi * cutoff / rate);
    const std::complex<double> s(0.0, omega);
    const auto denominator = s * s + s / q + 1.0;
    switch (mode)
    {
    case FilterMode::lowPass:
        return std::abs(1.0 / denominator);
    case FilterMode::highPass:
        return std::abs(s * s / denominator);
    case FilterMode::bandPass:
        return std::abs(s / q / denominator);
    case FilterMode::off:
        break;
    }
    return 1.0;
}

double decibels(double gain)
{
    return 20.0 * std::log10(gain);
}

// Runs a sine at `frequency` through `filter` in stereo blocks (the right channel at half the level), lets it
// settle for `settleSeconds` and answers the gain of each channel over the next half second, by projecting
// the output onto the sine's own frequency.
std::pair<double, double> measuredGain(PadFilter& filter, double frequency, double rate,
                                       double settleSeconds = 0.4)
{
    const int settle = (int)(settleSeconds * rate);
    const int measure = (int)(0.5 * rate);
    std::vector<float> left(blockFrames), right(blockFrames);
    std::complex<double> sums[2];
    const auto omega = 2.0 * pi * frequency / rate;
    for (int start = 0; start < settle + measure; start += blockFrames)
    {
        const int n = std::min(blockFrames, settle + measure - start);
        for (int i = 0; i < n; ++i)
        {
            const auto x = 0.25 * std::sin(omega * (double)(start + i));
            left[(size_t)i] = (float)x;
            right[(size_t)i] = (float)(0.5 * x);
        }
        filter.process(left.data(), right.data(), n);
        for (int i = 0; i < n; ++i)
        {
            const auto frame = start + i;
            if (frame < settle)
                continue;
            const auto turn = std::polar(1.0, -omega * (double)frame);
            sums[0] += (double)left[(size_t)i] * turn;
            sums[1] += (double)right[(size_t)i] * turn;
        }
    }
    const auto scale = 2.0 / (double)measure;
    return {std::abs(sums[0]) * scale / 0.25, std::abs(sums[1]) * scale / 0.125};
}

struct ResponseCase
{
    FilterMode mode;
    float resonance;
    double q; // what the resonance stands for
    double rate;
    float cutoff;
};

std::vector<ResponseCase> responseCases()
{
    std::vector<ResponseCase> cases;
    const FilterMode modes[] = {FilterMode::lowPass, FilterMode::highPass, FilterMode::bandPass};
    const std::pair<float, double> resonances[] = {
        {0.0f, 0.70710678118654752}, {0.5f, std::sqrt(0.70710678118654752 * 32.0)}, {1.0f, 32.0}};
    const std::pair<double, float> rates[] = {{44100.0, 2000.0f}, {96000.0, 6000.0f}};
    for (auto mode : modes)
        for (auto [resonance, q] : resonances)
            for (auto [rate, cutoff] : rates)
                cases.push_back({mode, resonance, q, rate, cutoff});
    return cases;
}

} // namespace

TEST(PadFilter, ResponseAtTheCutoffAndAnOctaveEitherSideIsTheTextbookCurve)
{
    for (const auto& c : responseCases())
    {
        for (const auto factor : {0.5, 1.0, 2.0})
        {
            const auto frequency = c.cutoff * factor;
            PadFilter filter;
            filter.prepare(c.rate);
            // From off, gliding into the mode: the glide must land exactly on the target.
            filter.setTarget({FilterMode::off, 100.0f, 0.0f, 0.0f}, 1.0f);
            filter.reset();
            filter.setTarget({c.mode, c.cutoff, c.resonance, 0.0f}, 1.0f);
            const auto [left, right] = measuredGain(filter, frequency, c.rate);
            const auto expected = decibels(textbookGain(c.mode, c.cutoff, c.q, frequency, c.rate));
            const auto where = std::string(modeName(c.mode)) + " resonance " + std::to_string(c.resonance) +
                               " at " + std::to_string((int)c.rate) + " Hz, cutoff " +
                               std::to_string((int)c.cutoff) + " Hz, measured at " +
                               std::to_string((int)frequency) + " Hz";
            EXPECT_NEAR(decibels(left), expected, 0.5) << where;
            EXPECT_NEAR(decibels(right), expected, 0.5) << where << " (right)";
        }
    }
}

TEST(PadFilter, OffLeavesTheAudioAsItIsAndMonoIsTheStereoLeft)
{
    std::vector<float> input(blockFrames);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = std::sin(0.1f * (float)i) * 0.7f;

    PadFilter off;
    off.prepare(48000.0);
    off.setTarget({FilterMode::off, 500.0f, 1.0f, 1.0f}, 0.2f);
    EXPECT_TRUE(off.isBypassed());
    auto left = input, right = input;
    off.process(left.data(), right.data(), blockFrames);
    EXPECT_EQ(left, input);
    EXPECT_EQ(right, input);

    // A pad turned off mid-hit glides back to the input, then leaves it alone.
    off.setTarget({FilterMode::lowPass, 500.0f, 1.0f, 0.0f}, 1.0f);
    EXPECT_FALSE(off.isBypassed());
    off.process(left.data(), right.data(), blockFrames);
    off.setTarget({FilterMode::off, 500.0f, 1.0f, 0.0f}, 1.0f);
    for (int block = 0; block < 2; ++block)
    {
        left = input;
        off.process(left.data(), nullptr, blockFrames);
    }
    EXPECT_TRUE(off.isBypassed());
    left = input;
    off.process(left.data(), nullptr, blockFrames);
    EXPECT_EQ(left, input);

    PadFilter stereo, mono;
    for (auto* filter : {&stereo, &mono})
    {
        filter->prepare(48000.0);
        filter->setTarget({FilterMode::bandPass, 900.0f, 0.7f, 0.0f}, 1.0f);
        filter->reset();
        filter->setTarget({FilterMode::highPass, 3000.0f, 0.2f, 0.0f}, 1.0f); // and gliding
    }
    auto stereoLeft = input, stereoRight = input, monoLeft = input;
    for (auto& x : stereoRight)
        x = -x;
    stereo.process(stereoLeft.data(), stereoRight.data(), blockFrames);
    mono.process(monoLeft.data(), nullptr, blockFrames);
    EXPECT_EQ(stereoLeft, monoLeft);
    for (size_t i = 0; i < input.size(); ++i)
        ASSERT_EQ(stereoRight[i], -stereoLeft[i]) << i;
}

// At full resonance the cutoff sweeps from 20 Hz to 20 kHz and back, in glides and in jumps, under loud
// noise: the output stays finite and within a bound far below what a filter running away reaches.
TEST(PadFilter, FullResonanceStaysBoundedWhileTheCutoffSweepsToTwentyKilohertz)
{
    const double rates[] = {44100.0, 48000.0, 96000.0, 192000.0};
    const FilterMode modes[] = {FilterMode::lowPass, FilterMode::highPass, FilterMode::bandPass};
    for (const auto rate : rates)
        for (const auto mode : modes)
        {
            PadFilter filter;
            filter.prepare(rate);
            filter.setTarget({mode, PadFilter::minCutoffHz, 1.0f, 0.0f}, 1.0f);
            filter.reset();
            uint32_t noise = 12345;
            std::vector<float> left(64), right(64);
            double peak = 0.0;
            const int blocks = (int)(3.0 * rate) / 64;
            for (int block = 0; block < blocks; ++block)
            {
                // Two seconds up and down in octaves, then a second of jumps between the ends.
                const auto t = (double)block / (double)blocks * 3.0;
                const auto sweep = t < 1.0 ? t : t < 2.0 ? 2.0 - t : (block / 40) % 2;
                const auto cutoff = (float)(20.0 * std::pow(1000.0, sweep));
                filter.setTarget({mode, cutoff, 1.0f, 0.0f}, 1.0f);
                for (int i = 0; i < 64; ++i)
                {
                    noise = noise * 1664525u + 1013904223u;
                    const auto x = (float)((double)(noise >> 8) / (double)(1u << 24) * 2.0 - 1.0);
                    left[(size_t)i] = x;
                    right[(size_t)i] = i % 16 < 8 ? 1.0f : -1.0f; // a loud square too
                }
                filter.process(left.data(), right.data(), 64);
                for (int i = 0; i < 64; ++i)
                {
                    ASSERT_TRUE(std::isfinite(left[(size_t)i]) && std::isfinite(right[(size_t)i]))
                        << modeName(mode) << " at " << rate << " Hz, cutoff " << cutoff;
                    peak = std::max(
                        {peak, (double)std::abs(left[(size_t)i]), (double)std::abs(right[(size_t)i])});
                }
            }
            // Loud squares on the resonance reach a little above maxQ.
            EXPECT_LT(peak, 4.0 * PadFilter::maxQ) << modeName(mode) << " at " << rate << " Hz";
        }
}

namespace
{

// The largest difference between neighbouring frames of `output` from frame `from` on.
double largestStep(const std::vector<float>& output, size_t from)
{
    double step = 0.0;
    for (size_t i = std::max<size_t>(from, 1); i < output.size(); ++i)
        step = std::max(step, std::abs((double)output[i] - output[i - 1]));
    return step;
}

struct GlideCase
{
    const char* name;
    FilterShape from, to;
};

} // namespace

namespace
{

// A held 300 Hz tone at half level through `filter` for a second, its target set to `to` (when given) after
// half a second; answers the left channel.
std::vector<float> heldTone(PadFilter& filter, const FilterShape* to, double rate)
{
    const auto omega = 2.0 * pi * 300.0 / rate;
    std::vector<float> output;
    std::vector<float> left(blockFrames), right(blockFrames);
    for (int start = 0; start < (int)rate; start += blockFrames)
    {
        if (to != nullptr && start >= (int)rate / 2)
            filter.setTarget(*to, 1.0f);
        for (int i = 0; i < blockFrames; ++i)
            left[(size_t)i] = right[(size_t)i] = (float)(0.5 * std::sin(omega * (double)(start + i)));
        filter.process(left.data(), right.data(), blockFrames);
        output.insert(output.end(), left.begin(), left.end());
    }
    return output;
}

} // namespace

// After half a second of a held tone the target jumps. No step between neighbouring frames over the change is
// larger than the tone's through either setting held (with a quarter to spare); coefficients that jumped
// leave steps of 3 to 30 times the bound in these cases. The cutoffs stay clear of the tone: gliding across
// it turns its phase quickly, which speeds it up for a moment without any step.
TEST(PadFilter, JumpsOfCutoffResonanceAndModeGlideWithoutSteps)
{
    const GlideCase cases[] = {
        {"cutoff up", {FilterMode::lowPass, 1000.0f, 0.3f, 0.0f}, {FilterMode::lowPass, 8000.0f, 0.3f, 0.0f}},
        {"high-pass down",
         {FilterMode::highPass, 8000.0f, 0.0f, 0.0f},
         {FilterMode::highPass, 1000.0f, 0.0f, 0.0f}},
        {"band-pass",
         {FilterMode::bandPass, 1000.0f, 0.3f, 0.0f},
         {FilterMode::bandPass, 4000.0f, 0.3f, 0.0f}},
        {"resonance", {FilterMode::bandPass, 330.0f, 0.0f, 0.0f}, {FilterMode::bandPass, 330.0f, 0.8f, 0.0f}},
        {"mode", {FilterMode::lowPass, 400.0f, 0.2f, 0.0f}, {FilterMode::highPass, 400.0f, 0.2f, 0.0f}},
        {"turned on", {FilterMode::off, 400.0f, 0.2f, 0.0f}, {FilterMode::bandPass, 2500.0f, 0.2f, 0.0f}},
        {"turned off", {FilterMode::lowPass, 40.0f, 0.2f, 0.0f}, {FilterMode::off, 40.0f, 0.2f, 0.0f}},
    };
    constexpr double rate = 48000.0;
    const auto settled = (size_t)rate / 4; // once the start has rung out
    for (const auto& c : cases)
    {
        double bound = 0.0;
        for (const auto* held : {&c.from, &c.to})
        {
            PadFilter steady;
            steady.prepare(rate);
            steady.setTarget(*held, 1.0f);
            steady.reset();
            bound = std::max(bound, 1.25 * largestStep(heldTone(steady, nullptr, rate), settled));
        }
        PadFilter filter;
        filter.prepare(rate);
        filter.setTarget(c.from, 1.0f);
        filter.reset();
        const auto step = largestStep(heldTone(filter, &c.to, rate), settled);
        EXPECT_LT(step, bound) << c.name;
    }
}

struct VelocityCase
{
    FilterMode mode;
    float cutoff, amount;
    int midiVelocity;
    double expected;
};

TEST(PadFilter, SoftHitsMoveTheCutoffByUpToFourOctaves)
{
    const VelocityCase cases[] = {
        {FilterMode::lowPass, 8000.0f, 1.0f, 1, 500.0},     // four octaves down
        {FilterMode::highPass, 500.0f, 1.0f, 1, 8000.0},    // four octaves up
        {FilterMode::bandPass, 4000.0f, 1.0f, 1, 250.0},    // down, as the low-pass
        {FilterMode::lowPass, 8000.0f, 1.0f, 127, 8000.0},  // the hardest hit moves nothing
        {FilterMode::highPass, 500.0f, 1.0f, 127, 500.0},   //
        {FilterMode::lowPass, 8000.0f, 0.5f, 1, 2000.0},    // half the amount, half the octaves
        {FilterMode::lowPass, 8000.0f, 1.0f, 64, 2000.0},   // half-way in velocity, half-way in octaves
        {FilterMode::highPass, 1000.0f, 0.25f, 64, 1414.2}, // half an octave
        {FilterMode::lowPass, 8000.0f, 0.0f, 1, 8000.0},    // no amount
        {FilterMode::highPass, 16000.0f, 1.0f, 1, 20000.0}, // within the range
        {FilterMode::lowPass, 40.0f, 1.0f, 1, 20.0},        //
    };
    for (const auto& c : cases)
    {
        const FilterShape shape{c.mode, c.cutoff, 0.0f, c.amount};
        EXPECT_NEAR(PadFilter::cutoffFor(shape, (float)c.midiVelocity / 127.0f), c.expected,
                    c.expected * 1e-4)
            << modeName(c.mode) << " " << c.cutoff << " Hz, amount " << c.amount << ", velocity "
            << c.midiVelocity;
    }

    // What the filter plays: a soft hit on an 8 kHz low-pass is a Butterworth low-pass at 500 Hz, -3 dB
    // there.
    PadFilter filter;
    filter.prepare(44100.0);
    filter.setTarget({FilterMode::lowPass, 8000.0f, 0.0f, 1.0f}, 1.0f / 127.0f);
    filter.reset();
    EXPECT_NEAR(decibels(measuredGain(filter, 500.0, 44100.0).first), -3.01, 0.05);
}
