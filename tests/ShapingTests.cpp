// The pad's sound shaping through the engine, rendered and measured (never timed): the band-limited
// resampler's rejection against the linear interpolation it replaced, tune, reverse, attack and decay,
// choke groups, velocity and the separate outputs.

#include "TestKit.h"
#include "TestWav.h"
#include "audio/Engine.h"
#include "audio/Resampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <iostream>
#include <limits>
#include <vector>

using namespace velto;
using velto::test::constantWav;
using velto::test::wavBytes;

namespace
{

// Files written at 48000 Hz therefore play untuned at a ratio of 1, which lets several tests
// compare single frames with the source.
constexpr double outputRate = 48000.0;
constexpr double pi = 3.14159265358979323846;

// ---------------------------------------------------------------------------------------------------------------
// Spectrum

// In-place radix-2 FFT of a power-of-two length.
void fft(std::vector<std::complex<double>>& data)
{
    const auto n = data.size();
    // Puts the data into bit-reversed order, which the in-place passes below need. `j` counts up
    // with its carry running from the top bit downwards: for n = 8 it goes 0, 4, 2, 6, 1, 5, 3, 7.
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        auto bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        // Swaps each pair once; without the test the second visit would swap it back.
        if (i < j)
            std::swap(data[i], data[j]);
    }
    // Joins neighbouring transforms of half the length into one of `length`, from 2 up to n. The
    // result is not divided by n, so levels can be compared only between signals of equal length.
    for (size_t length = 2; length <= n; length <<= 1)
    {
        const auto angle = -2.0 * pi / (double)length;
        const std::complex<double> step(std::cos(angle), std::sin(angle));
        for (size_t i = 0; i < n; i += length)
        {
            std::complex<double> w(1.0);
            for (size_t k = 0; k < length / 2; ++k)
            {
                const auto u = data[i + k];
                const auto v = data[i + k + length / 2] * w;
                data[i + k] = u + v;
                data[i + k + length / 2] = u - v;
                w *= step;
            }
        }
    }
}

// The modified Bessel function of order zero, from its power series. Each term is the one before
// times (x / 2k) squared: for x = 2 the terms are 1, 1, 0.25, 0.028 and so on, which sum to about
// 2.28. It stops once a term no longer matters to a double.
double besselI0(double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 200 && term > sum * 1e-18; ++k)
    {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

// Magnitudes in dB of a Kaiser-windowed (beta 20: side lobes far below 150 dB) spectrum of `signal`.
std::vector<double> spectrumDb(const std::vector<float>& signal)
{
    // Has to be a power of two, because the FFT works only on such lengths.
    const auto n = signal.size();
    std::vector<std::complex<double>> data(n);
    const double beta = 20.0;
    for (size_t i = 0; i < n; ++i)
    {
        // `t` runs from -1 at the first frame to 1 at the last, so the window peaks at 1 in the
        // middle. The `max` below keeps rounding from putting a negative number under the root,
        // which would give NaN.
        const auto t = 2.0 * (double)i / (double)(n - 1) - 1.0;
        data[i] = signal[i] * besselI0(beta * std::sqrt(std::max(0.0, 1.0 - t * t))) / besselI0(beta);
    }
    fft(data);
    // For a real signal the upper half of the spectrum mirrors the lower, so half the bins are
    // enough. The 1e-30 added below keeps the logarithm finite for an empty bin and sets a floor
    // of -600 dB.
    std::vector<double> db(n / 2);
    for (size_t i = 0; i < n / 2; ++i)
        db[i] = 20.0 * std::log10(std::abs(data[i]) + 1e-30);
    return db;
}

// `strongestDb` is in the spectrum's own unscaled decibels, while `worstOtherDb` is relative to
// it. Both start at -1000, far below the spectrum's floor, so the first bin looked at replaces
// them.
struct Rejection
{
    double strongestDb = -1000.0;
    double worstOtherDb = -1000.0; // relative to the strongest tone
    double worstOtherHz = 0.0;
};

// The strongest expected tone, and the strongest other component from 20 Hz to 20 kHz relative to it. Bins
// within `guard` of an expected tone belong to the tone (the window's main lobe).
Rejection measure(const std::vector<float>& signal, const std::vector<double>& tonesHz)
{
    const auto spectrum = spectrumDb(signal);
    const auto binHz = outputRate / (double)signal.size();
    // With 65536 frames a bin is 48000 / 65536 = 0.73 Hz wide, so 12 Hz is about 16 bins on either
    // side. The window's main lobe reaches only some 6.4 bins at this beta.
    const double guardHz = 12.0;
    Rejection result;
    for (auto tone : tonesHz)
    {
        // A tone seldom falls on a bin: 1000 Hz lies at bin 1365.3, so the peak is looked for
        // three bins to either side. The index is unsigned, so a tone has to lie at least three
        // bins above zero.
        const auto bin = (size_t)std::lround(tone / binHz);
        for (auto b = bin - 3; b <= bin + 3 && b < spectrum.size(); ++b)
            result.strongestDb = std::max(result.strongestDb, spectrum[b]);
    }
    // Runs after the loop above because each level is taken relative to the strongest tone, which
    // must be final by then.
    for (size_t b = (size_t)std::ceil(20.0 / binHz); b <= (size_t)std::floor(20000.0 / binHz); ++b)
    {
        const auto hz = (double)b * binHz;
        const bool nearTone = std::any_of(tonesHz.begin(), tonesHz.end(),
                                          [&](double tone) { return std::abs(tone - hz) <= guardHz; });
        if (!nearTone && spectrum[b] - result.strongestDb > result.worstOtherDb)
        {
            result.worstOtherDb = spectrum[b] - result.strongestDb;
            result.worstOtherHz = hz;
        }
    }
    return result;
}

// ---------------------------------------------------------------------------------------------------------------
// Rendering

// 1 kHz to 18 kHz in 1 kHz steps, each at 0.05, at 44.1 kHz.
std::vector<float> toneSample(int frames)
{
    // Even if all 18 tones peaked together the sum would be 18 * 0.05 = 0.9, so the sample cannot
    // clip when it is written to a WAV.
    std::vector<float> samples((size_t)frames);
    for (int i = 0; i < frames; ++i)
    {
        double sum = 0.0;
        for (int k = 1; k <= 18; ++k)
            sum += 0.05 * std::sin(2.0 * pi * 1000.0 * k * i / 44100.0);
        samples[(size_t)i] = (float)sum;
    }
    return samples;
}

// An engine with the kit and mix it plays. Fill in `kit` first, then call publish(), then
// render(): the engine takes the kit only in publish(), so a later change to it needs another
// call. `mix` and `masterDb` are passed with each block and take effect at the next render. Voices
// carry on from one render to the next.
class Render
{
public:
    Render() { engine.prepare(outputRate, mix); }

    void publish()
    {
        // A failed ASSERT leaves only this function, not the test that called it; the test then
        // goes on and its later checks fail as well.
        const auto result = engine.publish(kit);
        ASSERT_TRUE(result.wasOk()) << result.getErrorMessage();
        render(2048); // the master volume settles
    }

    // `frames` frames, in blocks of 512, the MIDI events at their frames; channels as asked.
    juce::AudioBuffer<float> render(int frames, std::vector<std::pair<int, juce::MidiMessage>> events = {},
                                    int channels = 2, const Engine::OutputMap& outputs = {})
    {
        juce::AudioBuffer<float> out(channels, frames);
        juce::AudioBuffer<float> block(channels, 512);
        // Splits the time as a host would. For 700 frames the blocks are 512 and 188, and the
        // shorter one reuses the memory of the first.
        for (int start = 0; start < frames; start += 512)
        {
            const auto n = std::min(512, frames - start);
            block.setSize(channels, n, false, false, true);
            juce::MidiBuffer midi;
            // Event frames count from the start of this call, and within a block from the block's
            // start: frame 2000 falls into the block that begins at 1536 and is sent at 464. An
            // event at or past `frames` is not sent.
            for (const auto& [frame, message] : events)
                if (frame >= start && frame < start + n)
                    midi.addEvent(message, frame - start);
            engine.render(block, midi, masterDb, mix, outputs);
            for (int ch = 0; ch < channels; ++ch)
                out.copyFrom(ch, start, block, ch, 0, n);
        }
        return out;
    }

    // Pads answer to notes from 36 upwards, so note 38 plays pads[2].
    static std::pair<int, juce::MidiMessage> hit(int frame, int note, int velocity = 127)
    {
        return {frame, juce::MidiMessage::noteOn(1, note, (juce::uint8)velocity)};
    }

    Engine engine;
    Kit kit;
    std::array<PadMix, numPads> mix{};
    float masterDb = 0.0f;
};

std::vector<float> channel(const juce::AudioBuffer<float>& buffer, int ch, int from, int count)
{
    const auto* data = buffer.getReadPointer(ch, from);
    return std::vector<float>(data, data + count);
}

// The linear interpolation the engine used before, for the record: the same tones, the same ratio.
std::vector<float> linearPlayback(const std::vector<float>& sample, double ratio, int skip, int count)
{
    // `skip` counts output frames, so the result lines up with an engine render cut at the same
    // place. The sample must reach one frame past the last position, since each output frame also
    // reads `index + 1`.
    std::vector<float> out((size_t)count);
    for (int i = 0; i < count; ++i)
    {
        const auto position = (double)(skip + i) * ratio;
        const auto index = (size_t)position;
        const auto alpha = (float)(position - (double)index);
        out[(size_t)i] = sample[index] * (1.0f - alpha) + sample[index + 1] * alpha;
    }
    return out;
}

// The frequency of a sine from its rising zero crossings, each placed between its two frames.
double measuredFrequency(const std::vector<float>& signal)
{
    // A negative `first` means that no crossing was found yet; real positions are never below
    // zero.
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (size_t i = 1; i < signal.size(); ++i)
        if (signal[i - 1] < 0.0f && signal[i] >= 0.0f)
        {
            // The straight line between the two frames gives the crossing's fraction: from -0.1 to
            // 0.3 it is -0.1 / -0.4 = 0.25 of a frame past the first.
            const auto at = (double)(i - 1) + signal[i - 1] / (double)(signal[i - 1] - signal[i]);
            if (first < 0.0)
                first = at;
            last = at;
            ++crossings;
        }
    // N crossings enclose N - 1 periods. The signal must hold at least two, or the distance
    // divided by is zero.
    return (crossings - 1) * outputRate / (last - first);
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// The resampler

TEST(Resampler, RejectsEverythingButTheTonesBy80dBFrom20HzTo20kHz)
{
    // A power of two for the FFT. At tune +12 the render uses about 1.84 source frames per output
    // frame, some 128,000 of the 176,400 in the sample, so the tones last to the end of the
    // measured stretch.
    constexpr int frames = 65536;
    constexpr int skip = 4096; // past the onset
    const auto sample = toneSample(44100 * 4);

    for (const double tune : {-12.0, 0.0, 7.0, 12.0})
    {
        SCOPED_TRACE("tune " + std::to_string(tune));
        Render r;
        velto::test::soundLayer(r.kit.pads[0]).wav = wavBytes({sample}, 44100);
        r.mix[0].tune = (float)tune;
        r.publish();
        const auto out = r.render(skip + frames, {Render::hit(0, 36)});

        // The tones that land below the output's Nyquist frequency; the others must be gone.
        std::vector<double> expected;
        // At tune +12 the tones lie 2 kHz apart: the eleventh, at 22 kHz, is expected, while the
        // twelfth would be 24 kHz, which is not below half the rate, and is dropped with those
        // above it.
        for (int k = 1; k <= 18; ++k)
            if (const auto hz = 1000.0 * k * std::pow(2.0, tune / 12.0); hz < outputRate / 2.0)
                expected.push_back(hz);

        const auto ours = measure(channel(out, 0, skip, frames), expected);
        // Source frames per output frame: the step between the two rates times the step in pitch.
        const auto ratio = 44100.0 / outputRate * std::pow(2.0, tune / 12.0);
        const auto linear = measure(linearPlayback(sample, ratio, skip, frames), expected);
        // The linear figures are printed for comparison; no limit is set on their rejection.
        std::cout << "[ rejection ] tune " << tune << ": windowed sinc " << ours.worstOtherDb << " dB (at "
                  << ours.worstOtherHz << " Hz), linear " << linear.worstOtherDb << " dB (at "
                  << linear.worstOtherHz << " Hz)\n";
        EXPECT_LE(ours.worstOtherDb, -80.0) << "at " << ours.worstOtherHz << " Hz";
        // Rejection is relative to the strongest tone, so a render that had become quieter as a
        // whole would still pass the check above. This one catches it.
        EXPECT_GT(ours.strongestDb, linear.strongestDb - 1.0) << "the tones keep their level";
    }
}

TEST(Resampler, PassesAConstantAndIsExactOnTheFrames)
{
    const auto& resampler = Resampler::get();
    std::vector<float> ones(4000, 0.5f), ramp(4000);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = (float)i / 4000.0f;
    // One channel, no fade and forwards: a null second pointer makes the range mono.
    SourceRange constant{ones.data(), nullptr, 4000, 0, false};
    SourceRange line{ramp.data(), nullptr, 4000, 0, false};
    // `read` works in memory lent by the caller, which can be used again for the next read.
    std::vector<float> scratch(6 * Resampler::maxReach);
    // The ratios run from slowed down to forty times too fast, and the filter widens with them.
    // Scale comes from the ratio and reach from the scale, so the three have to be worked out in
    // this order. The positions keep about 1000 frames or more to either end, so that the silence
    // outside does not pull the constant down.
    for (const double ratio : {0.25, 0.9, 1.0, 1.5, 3.0, 12.0, 40.0})
    {
        const auto scale = Resampler::scaleFor(ratio);
        const auto reach = Resampler::reachFor(scale);
        EXPECT_LE(reach, Resampler::maxReach);
        for (const double position : {1000.0, 1000.25, 1777.5, 2000.9})
        {
            float l = 0, r = 0;
            resampler.read(constant, position, scale, reach, l, r, scratch.data());
            EXPECT_NEAR(l, 0.5f, 0.5e-3) << ratio << " " << position;
            resampler.read(line, position, scale, reach, l, r, scratch.data());
            EXPECT_NEAR(l, position / 4000.0, 1e-3) << ratio << " " << position;
        }
    }
    float l = 0, r = 0;
    // Compared for equality, unlike above: on a whole frame at scale 1 the neighbours must add
    // nothing at all.
    resampler.read(line, 123.0, 1.0, Resampler::halfTaps, l, r, scratch.data());
    EXPECT_EQ(l, ramp[123]);
    resampler.read(line, -40.0, 1.0, Resampler::halfTaps, l, r, scratch.data());
    EXPECT_EQ(l, 0.0f) << "silence outside the range";
}

// A run gives the frames `read` gives one at a time: the very same with SSE2, within float rounding with AVX2
// and FMA (tried where the processor has them), across the range's ends and fades, backwards and in mono.
TEST(Resampler, ARunReadsWhatReadGivesFrameByFrame)
{
    // The range lies inside louder audio, so a read past either of its ends would be heard.
    constexpr int length = 3000, margin = 300, frames = 700;
    std::vector<float> left((size_t)(length + 2 * margin)), right(left.size());
    // A fixed seed gives the same noise in each run, and the unsigned product wraps around by
    // definition. The top 24 bits divided by 2^24 fit a float exactly and give values from -0.5 up
    // to, but not including, 0.5.
    uint32_t noise = 12345;
    for (int i = 0; i < (int)left.size(); ++i)
    {
        noise = noise * 1664525u + 1013904223u;
        left[(size_t)i] = (float)(noise >> 8) / 16777216.0f - 0.5f;
        right[(size_t)i] = 0.4f * std::sin(0.07f * (float)i);
    }

    // `start` and `end` are positions along the path, not in the file: for a reversed case,
    // position 0 is the range's last frame.
    struct Case
    {
        const char* name;
        double ratio, start;
        bool reversed, stereo;
        int fadeFrames;
        double end; // where the path ends
    };
    // No position is greater than infinity, so such a path runs for all the frames asked for, past
    // the range's end if need be.
    constexpr auto open = std::numeric_limits<double>::infinity();
    // Several paths run off the range on purpose. From 2600 at ratio 1, the first 400 frames lie
    // inside the range and the other 300 must be silent, although the buffer holds loud audio
    // there. At ratio 12 the path goes far past the buffer itself, where nothing may be read.
    const Case cases[] = {
        {"unit kernel from the range's start", 44100.0 / 48000.0, 0.0, false, true, 0, open},
        {"unit kernel from before the range", 0.9, -40.0, false, true, 0, open},
        {"unit kernel into the fade and past the end", 0.5, 2700.0, false, true, 200, open},
        {"unit kernel across the end", 0.9, 2600.0, false, false, 0, open},
        {"on the frames at the output's rate", 1.0, 5.0, false, true, 0, open},
        {"between the frames at the output's rate", 1.0, 10.25, false, false, 0, open},
        {"on the frames backwards at the output's rate", 1.0, 0.0, true, false, 120, open},
        {"on the frames across the end at the output's rate", 1.0, 2600.0, false, true, 0, open},
        {"stretched, mono", 1.3766, 100.5, false, false, 0, open},
        {"stretched across the end", 1.5, 2400.0, false, true, 120, open},
        {"stretched across the end, no fade", 1.4, 2500.0, false, true, 0, open},
        {"stretched, backwards with the fade at its start", 1.5, 0.0, true, true, 150, open},
        {"unit kernel backwards", 0.75, 1800.3, true, false, 90, open},
        {"beyond the stretched tables", 12.0, 30.0, false, true, 0, open},
        {"a path that ends on the range's end", 44100.0 / 48000.0, 2500.2, false, true, 0, length},
        {"a path that ends on a frame", 1.0, 2000.0, false, true, 100, 2300.0},
        {"a stretched path that ends", 1.5, 1000.0, true, false, 0, 1500.0},
        {"a path beyond the tables that ends", 12.0, 0.0, false, true, 0, 3000.0},
    };

    const auto& resampler = Resampler::get();
    // AVX2 joins only where the processor reports it; running its instructions elsewhere would
    // crash the test.
    std::vector<Resampler::Instructions> sets = {Resampler::Instructions::sse2};
    if (Resampler::widest() == Resampler::Instructions::avx2)
        sets.push_back(Resampler::Instructions::avx2);
    std::vector<float> scratch(6 * Resampler::maxReach);
    for (const auto& c : cases)
    {
        const SourceRange source{left.data() + margin, c.stereo ? right.data() + margin : nullptr, length,
                                 c.fadeFrames, c.reversed};
        const auto scale = Resampler::scaleFor(c.ratio);
        const ReadPath path{c.start, c.ratio, c.reversed, scale, Resampler::reachFor(scale), c.end};

        // Frame by frame as a voice reads them: it stops after the frame from which it passes the end.
        std::vector<float> expectedLeft((size_t)frames), expectedRight((size_t)frames);
        auto p = c.start;
        int expectedFrames = 0;
        while (expectedFrames < frames)
        {
            // A reversed path still counts upwards, and the position is mirrored only for the
            // read: 0 becomes length - 1.
            resampler.read(source, c.reversed ? length - 1 - p : p, path.scale, path.reach,
                           expectedLeft[(size_t)expectedFrames], expectedRight[(size_t)expectedFrames],
                           scratch.data());
            ++expectedFrames;
            // The end is tested after the step, so a frame exactly on it is still read. From 2000
            // to 2300 at ratio 1 that makes 301 frames, not 300.
            p += c.ratio;
            if (p > c.end)
                break;
        }

        for (const auto set : sets)
        {
            const bool wide = set == Resampler::Instructions::avx2;
            std::vector<float> runLeft((size_t)frames), runRight((size_t)frames);
            // A fresh copy for each instruction set, because readRun moves the path's start.
            auto run = path;
            ASSERT_EQ(
                resampler.readRun(source, run, frames, runLeft.data(), runRight.data(), scratch.data(), set),
                expectedFrames)
                << c.name;
            // Exact equality asks readRun for the same rounding as adding the ratio once per
            // frame; start + n * ratio can differ in the last bits. Where one run ends, the next
            // one can then carry on without drifting.
            EXPECT_EQ(run.start, p) << c.name << ": the path moves on past the frames read";
            for (int i = 0; i < expectedFrames; ++i)
            {
                const auto at = (size_t)i;
                if (wide)
                {
                    ASSERT_NEAR(runLeft[at], expectedLeft[at], 1e-6f) << c.name << ", AVX2, frame " << i;
                    ASSERT_NEAR(runRight[at], expectedRight[at], 1e-6f) << c.name << ", AVX2, frame " << i;
                }
                else
                {
                    ASSERT_EQ(runLeft[at], expectedLeft[at]) << c.name << ", SSE2, frame " << i;
                    ASSERT_EQ(runRight[at], expectedRight[at]) << c.name << ", SSE2, frame " << i;
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------------------------
// The engine's renders

TEST(Shaping, TunePlus12DoublesTheFrequencyAndMinus12HalvesIt)
{
    // Three seconds are enough for the fastest case: an octave up uses 2 * 36864 = 73,728 of the
    // 144,000 frames.
    std::vector<float> sine(48000 * 3);
    for (size_t i = 0; i < sine.size(); ++i)
        sine[i] = 0.5f * (float)std::sin(2.0 * pi * 1000.0 * (double)i / 48000.0);

    // Seven semitones up are a factor of 2^(7/12) = 1.498307.
    for (const auto& [tune, hz] : {std::pair{0.0, 1000.0}, {12.0, 2000.0}, {-12.0, 500.0}, {7.0, 1498.307}})
    {
        Render r;
        velto::test::soundLayer(r.kit.pads[2]).wav = wavBytes({sine}, 48000);
        r.mix[2].tune = (float)tune;
        r.publish();
        const auto out = r.render(4096 + 32768, {Render::hit(0, 38)});
        EXPECT_NEAR(measuredFrequency(channel(out, 0, 4096, 32768)), hz, 0.01) << "tune " << tune;
    }
}

TEST(Shaping, ReversePlaysTheRangeBackwardsAndFadesItsStart)
{
    std::vector<float> ramp(3000);
    // Neighbouring frames differ and none is zero, so both a read that is off by one and a silent
    // frame show up.
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = 0.1f + 0.8f * (float)i / 3000.0f;
    Render r;
    velto::test::soundLayer(r.kit.pads[0]).wav = wavBytes({ramp}, 48000);
    velto::test::soundLayer(r.kit.pads[0]).trimStartFrame = 500;
    velto::test::soundLayer(r.kit.pads[0]).trimEndFrame = 2500;
    r.kit.pads[0].reverse = true;
    r.publish();
    const auto out = r.render(3000, {Render::hit(0, 36)});

    const int length = 2000, fade = 240; // 5 ms of 48 kHz
    // The trim end is exclusive: the first frame heard is 2499 and the last is 500. File and
    // output share one rate, so until the fade the frames must match exactly.
    for (int i = 0; i < length - fade; ++i)
        ASSERT_EQ(out.getSample(0, i), ramp[(size_t)(2500 - 1 - i)]) << "frame " << i;
    for (int i = length - fade; i < length; ++i)
    {
        // The bracket is the frame's place counted from the trim start; taking it from length - 1
        // gives its place in playing order, which comes to `i`. The fade thus covers the last 240
        // frames heard, though they are the first of the range.
        const auto gain = trimFadeGain(length - 1 - (2500 - 1 - i - 500), length, fade);
        ASSERT_FLOAT_EQ(out.getSample(0, i), ramp[(size_t)(2500 - 1 - i)] * gain) << "frame " << i;
    }
    EXPECT_EQ(out.getSample(0, length - 1), 0.0f) << "the range's first frame, faded out";
    EXPECT_EQ(out.getMagnitude(0, length, 1000), 0.0f);
}

TEST(Shaping, AttackRisesLinearlyAndDecayFallsTo60dBWhereTheVoiceEnds)
{
    Render r;
    velto::test::soundLayer(r.kit.pads[0]).wav = constantWav(0.5f, 48000);
    r.kit.pads[0].attackMs = 10.0; // 480 frames
    r.mix[0].decayMs = 100.0;      // 4800 frames after the attack
    r.publish();
    const auto out = r.render(8000, {Render::hit(100, 36)});

    EXPECT_EQ(out.getMagnitude(0, 0, 100), 0.0f);
    // The gain starts at zero and is i / 480, so full level comes with the first decay frame, 100
    // + 480 = 580.
    for (int i = 0; i < 480; ++i)
        ASSERT_NEAR(out.getSample(0, 100 + i), 0.5 * i / 480.0, 1e-6) << "attack frame " << i;
    // The level falls evenly in decibels: -30 dB, a factor of 0.032, after 2400 frames and -60 dB
    // after 4800.
    for (int i = 0; i < 4800; ++i)
        ASSERT_NEAR(out.getSample(0, 580 + i), 0.5 * std::pow(10.0, -3.0 * i / 4800.0), 1e-5)
            << "decay frame " << i;
    EXPECT_NEAR(out.getSample(0, 580 + 4799), 0.5 * 1e-3, 1e-5) << "-60 dB at the decay's end";
    // The file has far more frames than this, so the silence comes from the decay and not from the
    // sample running out.
    EXPECT_EQ(out.getMagnitude(0, 580 + 4800, 8000 - 5380), 0.0f) << "the voice ended there";
    EXPECT_FALSE(r.engine.meters().take().hits[0] == 0);

    // Without a decay the whole range plays.
    Render plain;
    velto::test::soundLayer(plain.kit.pads[0]).wav = constantWav(0.5f, 3000);
    plain.publish();
    const auto whole = plain.render(4000, {Render::hit(0, 36)});
    // The last frame is still at full level: a range played forwards to its end gets no fade here.
    EXPECT_EQ(whole.getSample(0, 2999), 0.5f);
    EXPECT_EQ(whole.getSample(0, 3000), 0.0f);
}

TEST(Shaping, AChokeCutsTheOtherPadsOfItsGroupWithin5msWithoutAClick)
{
    std::vector<float> sine(48000);
    for (size_t i = 0; i < sine.size(); ++i)
        sine[i] = 0.5f * (float)std::sin(2.0 * pi * 3000.0 * (double)i / 48000.0);
    Render r;
    velto::test::soundLayer(r.kit.pads[0]).wav = wavBytes({sine}, 48000); // the open hat
    r.kit.pads[0].chokeGroup = 1;
    velto::test::soundLayer(r.kit.pads[1]).wav = constantWav(0.0f, 48000); // the closed hat, silent here
    r.kit.pads[1].chokeGroup = 1;
    velto::test::soundLayer(r.kit.pads[2]).wav = constantWav(0.25f, 48000); // another group: untouched
    r.kit.pads[2].chokeGroup = 2;
    r.publish();
    const auto out = r.render(6000, {Render::hit(0, 36), Render::hit(0, 38), Render::hit(2000, 37)});

    // Pad 2's constant is in both channels; the hat alone is what is left.
    std::vector<float> hat(6000);
    // Pad 1 is silent and plays only to trigger the choke, so taking away pad 2's constant leaves
    // pad 0 by itself.
    for (int i = 0; i < 6000; ++i)
        hat[(size_t)i] = out.getSample(0, i) - 0.25f;
    // Measured before the choke at frame 2000. A 3 kHz sine of this level moves by at most about
    // 0.195 per frame, while a hard cut at its peak would jump by 0.5.
    float ownStep = 0.0f;
    for (int i = 1; i < 2000; ++i)
        ownStep = std::max(ownStep, std::abs(hat[(size_t)i] - hat[(size_t)i - 1]));
    float largestStep = 0.0f;
    for (int i = 1; i < 6000; ++i)
        largestStep = std::max(largestStep, std::abs(hat[(size_t)i] - hat[(size_t)i - 1]));
    EXPECT_LE(largestStep, ownStep * 1.0001f) << "no step larger than the signal's own";
    // Frame 2100 is a quarter of the way into a 16-frame period, where the sine peaks, so a zero
    // here could only come from the choke.
    EXPECT_GT(std::abs(hat[2100]), 0.0f) << "still fading 2 ms in";
    // 5 ms are 240 frames at 48 kHz.
    for (int i = 2000 + 240; i < 6000; ++i)
        ASSERT_NEAR(hat[(size_t)i], 0.0f, 1e-6) << "frame " << i;
    EXPECT_NEAR(out.getSample(0, 5000), 0.25f, 1e-6) << "pad 2 plays on";

    // A pad does not choke its own voices, and a pad in no group chokes nothing.
    Render own;
    // Copies the choke groups too: pad 0 stays in group 1, while pad 3 has none set.
    own.kit = r.kit;
    velto::test::soundLayer(own.kit.pads[0]).wav = constantWav(0.25f, 48000);
    velto::test::soundLayer(own.kit.pads[3]).wav = constantWav(0.125f, 48000);
    own.publish();
    const auto layered = own.render(3000, {Render::hit(0, 36), Render::hit(1000, 36), Render::hit(1500, 39)});
    // Read 1300 frames after the last hit, long after any choke would have finished its fade, so
    // both voices of pad 0 and the one of pad 3 must still be there.
    EXPECT_NEAR(layered.getSample(0, 2800), 0.25f + 0.25f + 0.125f, 1e-6);
}

TEST(Shaping, VelocityFollowsItsAmount)
{
    // Velocity starts at 1 because MIDI takes a note-on of velocity 0 as a note-off.
    for (const double amount : {0.0, 0.25, 0.5, 1.0})
        for (const int velocity : {1, 40, 64, 127})
        {
            Render r;
            velto::test::soundLayer(r.kit.pads[0]).wav = constantWav(0.5f, 4800);
            r.kit.pads[0].velocity = amount;
            r.publish();
            const auto out = r.render(512, {Render::hit(0, 36, velocity)});
            // The amount blends between a fixed level and one in proportion to velocity. With 0.5
            // at velocity 64 the gain is 1 - 0.5 * (1 - 64 / 127) = 0.752; with an amount of 0
            // velocity changes nothing.
            const auto expected = 0.5 * (1.0 - amount * (1.0 - velocity / 127.0));
            EXPECT_NEAR(out.getSample(0, 100), expected, 1e-6) << amount << " at " << velocity;
        }
}

TEST(Shaping, EachOutputCarriesOnlyItsPads)
{
    Render r;
    // Each pad has a level of its own, so the value on a channel tells which pad it carries.
    for (int i = 0; i < numPads; ++i)
        velto::test::soundLayer(r.kit.pads[(size_t)i]).wav =
            constantWav(0.01f * (float)(i + 1), 600); // over before the next render's frame 100
    r.kit.pads[1].output = 1;
    r.kit.pads[2].output = 3;
    r.kit.pads[5].output = 8;
    r.masterDb = -6.0f;
    r.publish();
    r.render(2048); // the master volume settles

    Engine::OutputMap outputs;
    outputs.mainChannels = 2;
    // Channels 0 and 1 are the main output and each further output takes the next two, so the
    // eighth starts at 16 and 18 channels are needed. A pad's `output` counts from 1, while this
    // array counts from 0.
    for (int n = 0; n < numPads; ++n)
        outputs.padOutputs[(size_t)n] = 2 + 2 * n;
    std::vector<std::pair<int, juce::MidiMessage>> hits;
    for (int i = 0; i < numPads; ++i)
        hits.push_back(Render::hit(0, 36 + i));
    const auto out = r.render(512, hits, 18, outputs);

    const float master = std::pow(10.0f, -6.0f / 20.0f);
    // The pads left on the main output, at indices 0, 3, 4, 6 and 7, by their levels in
    // hundredths.
    const float mainSum = 0.01f * (1 + 4 + 5 + 7 + 8) * master;
    for (int ch = 0; ch < 18; ++ch)
    {
        // Stays zero for the pairs whose output no pad uses, so a pad that leaks into one of them
        // fails.
        float expected = 0.0f;
        if (ch < 2)
            expected = mainSum;
        else if (ch / 2 == 1)
            expected = 0.02f * master; // "Pad 1": pad 2
        else if (ch / 2 == 3)
            expected = 0.03f * master; // "Pad 3": pad 3
        else if (ch / 2 == 8)
            expected = 0.06f * master; // "Pad 8": pad 6
        EXPECT_NEAR(out.getSample(ch, 100), expected, 1e-6) << "channel " << ch;
    }
    const auto meters = r.engine.meters().take();
    for (int i = 0; i < numPads; ++i)
        EXPECT_GT(meters.pads[(size_t)i][0], 0.0f) << "the meters show pad " << i;

    // Outputs the host has off fall back to the main output.
    Engine::OutputMap some;
    some.mainChannels = 2;
    some.padOutputs[0] = 2; // only "Pad 1" is on
    const auto partial = r.render(512, hits, 4, some);
    // Outputs 3 and 8 have no entry in this map, so their pads, at 0.03 and 0.06, join the five
    // that were there already. Pad 2 keeps its own output and must not be heard here as well.
    EXPECT_NEAR(partial.getSample(0, 100), mainSum + (0.03f + 0.06f) * master, 1e-6);
    EXPECT_NEAR(partial.getSample(2, 100), 0.02f * master, 1e-6);

    const auto mainOnly = r.render(512, hits);
    // With the default map all eight pads meet on the main output: 1 + 2 + ... + 8 = 36.
    EXPECT_NEAR(mainOnly.getSample(1, 100), 0.01f * 36 * master, 1e-6);
}

TEST(Shaping, ThePreviewSoundsLikeThePad)
{
    // At 44.1 kHz, so both paths have to resample; a file at the output's rate could match by
    // plain copying.
    std::vector<float> tones = toneSample(20000);
    const auto wav = wavBytes({tones}, 44100);
    Render r;
    velto::test::soundLayer(r.kit.pads[0]).wav = wav;
    r.publish();
    // The pad keeps its default settings and the master stays at 0 dB, so nothing but the playback
    // itself shapes this reference.
    const auto pad = r.render(4096, {Render::hit(0, 36)});

    std::shared_ptr<const PreviewAudio> audio;
    ASSERT_TRUE(PreviewPlayer::decode(WavData(wav), audio).wasOk());
    // An engine of its own, so no voice of the pad render can mix into the preview.
    Engine previewEngine;
    previewEngine.prepare(outputRate, {});
    previewEngine.preview().request(audio, 0, 0, 0.0, true, 1);
    juce::AudioBuffer<float> heard(2, 4096);
    // A new AudioBuffer does not start out silent, and leftover values would spoil the comparison
    // if the preview adds to what is there.
    heard.clear();
    previewEngine.preview().render(heard);
    // Compared from the very first frame, so the onset has to agree as well as the steady sound.
    for (int i = 0; i < 4096; ++i)
        ASSERT_FLOAT_EQ(heard.getSample(0, i), pad.getSample(0, i)) << "frame " << i;
}
