#include "audio/PadFilter.h"

#include <algorithm>
#include <cmath>

namespace velto
{

namespace
{

constexpr double pi = 3.14159265358979323846;

// Clamps `value` into lo .. hi, a NaN to `fallback`.
double within(double value, double lo, double hi, double fallback) noexcept
{
    if (std::isnan(value))
        return fallback;
    return std::clamp(value, lo, hi);
}

double weightFor(FilterMode mode, FilterMode output) noexcept
{
    return mode == FilterMode::off || mode == output ? 1.0 : 0.0;
}

} // namespace

double PadFilter::qFor(float resonance) noexcept
{
    const auto r = within(resonance, 0.0, 1.0, 0.0);
    return butterworthQ * std::exp2(r * std::log2(maxQ / butterworthQ));
}

double PadFilter::cutoffFor(const FilterShape& shape, float noteVelocity) noexcept
{
    const auto cutoff = within(shape.cutoffHz, minCutoffHz, maxCutoffHz, maxCutoffHz);
    const auto amount = within(shape.velocity, 0.0, 1.0, 0.0);
    // Linear in octaves over the MIDI velocity: 4 x amount x (127 - velocity) / 126 octaves, down for the
    // low-pass and the band-pass (soft hits duller), up for the high-pass (soft hits thinner).
    const auto softness = within((127.0 - 127.0 * (double)noteVelocity) / 126.0, 0.0, 1.0, 0.0);
    const auto octaves = velocityOctaves * amount * softness;
    const auto moved = shape.mode == FilterMode::highPass ? cutoff * std::exp2(octaves)
                       : shape.mode == FilterMode::off    ? cutoff
                                                          : cutoff * std::exp2(-octaves);
    return std::clamp(moved, (double)minCutoffHz, (double)maxCutoffHz);
}

void PadFilter::prepare(double rate) noexcept
{
    sampleRate = rate > 0.0 ? rate : 44100.0;
    rampFrames = std::max(1, (int)std::lround(smoothingMs * sampleRate / 1000.0));
    reset();
}

void PadFilter::reset() noexcept
{
    low[0] = low[1] = band[0] = band[1] = 0.0;
    current = target;
    rampLeft = 0;
    now = coefficientsFor(current);
}

void PadFilter::setTarget(const FilterShape& shape, float noteVelocity) noexcept
{
    Controls next;
    next.octaves = std::log2(cutoffFor(shape, noteVelocity) / (double)minCutoffHz);
    next.resonance = within(shape.resonance, 0.0, 1.0, 0.0);
    next.low = weightFor(shape.mode, FilterMode::lowPass);
    next.band = weightFor(shape.mode, FilterMode::bandPass);
    next.high = weightFor(shape.mode, FilterMode::highPass);

    const bool wasBypassed = isBypassed();
    mode = shape.mode;
    if (next.octaves == target.octaves && next.resonance == target.resonance && next.low == target.low &&
        next.band == target.band && next.high == target.high)
        return;
    target = next;

    if (wasBypassed)
    {
        // The output was the input: only the mix has to glide, from all three outputs (their sum is the
        // input) to the mode's, at the new cutoff and resonance.
        current = {target.octaves, target.resonance, 1.0, 1.0, 1.0};
        now = coefficientsFor(current);
        if (mode == FilterMode::off)
            return;
    }
    rampLeft = rampFrames;
    const auto frames = (double)rampFrames;
    rampStep = {(target.octaves - current.octaves) / frames, (target.resonance - current.resonance) / frames,
                (target.low - current.low) / frames, (target.band - current.band) / frames,
                (target.high - current.high) / frames};
}

PadFilter::Coefficients PadFilter::coefficientsFor(const Controls& controls) const noexcept
{
    const auto cutoff =
        std::min((double)minCutoffHz * std::exp2(controls.octaves), maxCutoffRatio * sampleRate);
    Coefficients c;
    c.g = std::tan(pi * cutoff / sampleRate);
    c.k = 1.0 / qFor((float)controls.resonance);
    c.low = controls.low;
    c.band = controls.band * c.k;
    c.high = controls.high;
    return c;
}

void PadFilter::process(float* left, float* right, int frames) noexcept
{
    if (isBypassed() || frames <= 0)
        return;

    const bool stereo = right != nullptr;

    int done = 0;
    while (done < frames && rampLeft > 0)
    {
        const int n = std::min({controlFrames, rampLeft, frames - done});
        rampLeft -= n;
        if (rampLeft == 0)
        {
            current = target;
        }
        else
        {
            current.octaves += rampStep.octaves * n;
            current.resonance += rampStep.resonance * n;
            current.low += rampStep.low * n;
            current.band += rampStep.band * n;
            current.high += rampStep.high * n;
        }
        const auto end = coefficientsFor(current);
        const auto span = (double)n;
        const Coefficients step{(end.g - now.g) / span, (end.k - now.k) / span, (end.low - now.low) / span,
                                (end.band - now.band) / span, (end.high - now.high) / span};
        if (stereo)
            glide<true>(left + done, right + done, n, step);
        else
            glide<false>(left + done, nullptr, n, step);
        now = end; // exact, whatever the rounding of the steps
        done += n;
    }

    if (rampLeft == 0 && mode == FilterMode::off)
    {
        // Settled on the input itself: what the filter remembers would only sound when it is next turned on.
        low[0] = low[1] = band[0] = band[1] = 0.0;
        return;
    }
    if (done < frames && stereo)
        hold<true>(left + done, right + done, frames - done);
    else if (done < frames)
        hold<false>(left + done, nullptr, frames - done);
}

template <bool stereo>
void PadFilter::glide(float* left, float* right, int frames, const Coefficients& step) noexcept
{
    auto c = now;
    double s1[2] = {band[0], band[1]}, s2[2] = {low[0], low[1]};
    float* channels[2] = {left, right};
    for (int i = 0; i < frames; ++i)
    {
        c.g += step.g;
        c.k += step.k;
        c.low += step.low;
        c.band += step.band;
        c.high += step.high;
        const auto gk = c.g + c.k;
        const auto h = 1.0 / (1.0 + c.g * gk);
        for (int ch = 0; ch < (stereo ? 2 : 1); ++ch)
        {
            const auto x = (double)channels[ch][i];
            const auto hp = (x - gk * s1[ch] - s2[ch]) * h;
            const auto v1 = c.g * hp;
            const auto bp = v1 + s1[ch];
            s1[ch] = bp + v1;
            const auto v2 = c.g * bp;
            const auto lp = v2 + s2[ch];
            s2[ch] = lp + v2;
            channels[ch][i] = (float)(c.low * lp + c.band * bp + c.high * hp);
        }
    }
    band[0] = s1[0];
    band[1] = s1[1];
    low[0] = s2[0];
    low[1] = s2[1];
}

template <bool stereo> void PadFilter::hold(float* left, float* right, int frames) noexcept
{
    // The same recursion as `glide`, multiplied out: with h = 1 / (1 + g (g + k)), high = h (x - (g + k) s1 -
    // s2), band = g h x + h s1 - g h s2 and low = g^2 h x + g h s1 + (1 - g^2 h) s2, and the states move to
    // 2 band - s1 and 2 low - s2. Each new state is then two products of the old ones and one of the input,
    // a chain half as long as the filter's own, which bounds how fast a held filter runs.
    const auto& c = now;
    const auto h = 1.0 / (1.0 + c.g * (c.g + c.k));
    const auto gh = c.g * h, ggh = c.g * gh;
    const auto a11 = 2.0 * h - 1.0, a12 = -2.0 * gh, b1 = 2.0 * gh;
    const auto a21 = 2.0 * gh, a22 = 1.0 - 2.0 * ggh, b2 = 2.0 * ggh;
    const auto d = c.low * ggh + c.band * gh + c.high * h;
    const auto c1 = c.low * gh + c.band * h - c.high * h * (c.g + c.k);
    const auto c2 = c.low * (1.0 - ggh) - c.band * gh - c.high * h;

    double s1[2] = {band[0], band[1]}, s2[2] = {low[0], low[1]};
    float* channels[2] = {left, right};
    for (int i = 0; i < frames; ++i)
        for (int ch = 0; ch < (stereo ? 2 : 1); ++ch)
        {
            const auto x = (double)channels[ch][i];
            const auto y = d * x + c1 * s1[ch] + c2 * s2[ch];
            const auto next1 = b1 * x + a11 * s1[ch] + a12 * s2[ch];
            s2[ch] = b2 * x + a21 * s1[ch] + a22 * s2[ch];
            s1[ch] = next1;
            channels[ch][i] = (float)y;
        }
    band[0] = s1[0];
    band[1] = s1[1];
    low[0] = s2[0];
    low[1] = s2[1];
}

} // namespace velto
