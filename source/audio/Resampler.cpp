#include "audio/Resampler.h"

#include "model/Sample.h"

#include <algorithm>
#include <cstring>

namespace velto
{

namespace
{
constexpr double pi = 3.14159265358979323846;

// The zeroth-order modified Bessel function of the first kind, for the Kaiser window.
double besselI0(double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 64; ++k)
    {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
        if (term < sum * 1e-17)
            break;
    }
    return sum;
}

// Four lanes at a time: the compiler turns these into vector instructions on any target.
typedef float Lanes __attribute__((vector_size(16)));

inline Lanes load(const float* p) noexcept
{
    Lanes v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

// The dot product of `count` (a multiple of 4) weights with two channels at once.
inline void dot2(const float* weights, const float* a, const float* b, int count, float& outA,
                 float& outB) noexcept
{
    Lanes sumA = {0, 0, 0, 0}, sumB = {0, 0, 0, 0};
    for (int i = 0; i < count; i += 4)
    {
        const auto w = load(weights + i);
        sumA += w * load(a + i);
        sumB += w * load(b + i);
    }
    outA = (sumA[0] + sumA[1]) + (sumA[2] + sumA[3]);
    outB = (sumB[0] + sumB[1]) + (sumB[2] + sumB[3]);
}

inline float dot1(const float* weights, const float* a, int count) noexcept
{
    Lanes sum = {0, 0, 0, 0};
    for (int i = 0; i < count; i += 4)
        sum += load(weights + i) * load(a + i);
    return (sum[0] + sum[1]) + (sum[2] + sum[3]);
}
} // namespace

float SourceRange::at(const float* channel, int frame) const noexcept
{
    if (frame < 0 || frame >= length)
        return 0.0f;
    if (fadeFrames == 0 || (frame >= plainBegin() && frame < plainEnd()))
        return channel[frame];
    const auto fromEnd = fadeAtStart ? length - 1 - frame : frame;
    return channel[frame] * trimFadeGain(fromEnd, length, fadeFrames);
}

double Resampler::prototype(double x) noexcept
{
    const auto ax = std::abs(x);
    if (ax >= halfTaps)
        return 0.0;
    const auto sinc = ax < 1e-12 ? 1.0 : std::sin(pi * ax) / (pi * ax);
    const auto t = ax / halfTaps;
    return sinc * besselI0(kaiserBeta * std::sqrt(1.0 - t * t)) / besselI0(kaiserBeta);
}

Resampler::Resampler()
{
    // Each phase's weights sum to exactly 1, so a constant (and a ramp) passes unchanged whatever the phase.
    polyphase.resize((size_t)(phases + 1) * taps);
    polyphaseSlope.resize(polyphase.size());
    for (int p = 0; p <= phases; ++p)
    {
        double weights[taps];
        double sum = 0.0;
        for (int k = 0; k < taps; ++k)
            sum += weights[k] = prototype((double)p / phases + halfTaps - 1 - k);
        for (int k = 0; k < taps; ++k)
            polyphase[(size_t)(p * taps + k)] = (float)(weights[k] / sum);
    }
    for (int p = 0; p <= phases; ++p)
        for (int k = 0; k < taps; ++k)
        {
            const auto index = (size_t)(p * taps + k);
            polyphaseSlope[index] = p < phases ? polyphase[index + taps] - polyphase[index] : 0.0f;
        }

    const int points = halfTaps * resolution + 2;
    oneSided.resize((size_t)points);
    oneSidedSlope.resize((size_t)points);
    for (int i = 0; i < points; ++i)
        oneSided[(size_t)i] = (float)prototype((double)i / resolution);
    for (int i = 0; i + 1 < points; ++i)
        oneSidedSlope[(size_t)i] = oneSided[(size_t)i + 1] - oneSided[(size_t)i];
}

const Resampler& Resampler::get()
{
    static const Resampler table;
    return table;
}

double Resampler::scaleFor(double ratio) noexcept
{
    // Up to the output's own rate nothing can fold back: the unit kernel, exact on the frames.
    const auto scale = ratio > 1.0 ? cutoff / ratio : 1.0;
    return std::max(scale, (double)halfTaps / maxReach);
}

int Resampler::reachFor(double scale) noexcept
{
    if (scale >= 1.0)
        return halfTaps;
    // A multiple of 4 frames, so the dot products run whole lanes (the extra weights are zero).
    const auto reach = (int)std::ceil(halfTaps / scale);
    return std::min(maxReach, (reach + 1) / 2 * 2);
}

void Resampler::kernel(double fraction, double scale, int reach, float* weights) const noexcept
{
    if (scale >= 1.0)
    {
        const auto phase = fraction * phases;
        const auto row = std::min((int)phase, phases - 1);
        const auto blend = (float)(phase - row);
        const float* values = polyphase.data() + row * taps;
        const float* slopes = polyphaseSlope.data() + row * taps;
        for (int k = 0; k < taps; ++k)
            weights[k] = values[k] + blend * slopes[k];
        return;
    }

    // Stretched, the weights are read from the one-sided table and scaled to sum to 1.
    const auto limit = (float)(halfTaps * resolution);
    const auto step = (float)(scale * resolution);
    const auto start = (float)((fraction + reach - 1) * scale * resolution);
    const float* values = oneSided.data();
    const float* slopes = oneSidedSlope.data();
    float sum = 0.0f;
    for (int k = 0; k < 2 * reach; ++k)
    {
        const auto x = std::fabs(start - (float)k * step);
        const auto index = (int)std::min(x, limit);
        const auto weight =
            index < halfTaps * resolution ? values[index] + (x - (float)index) * slopes[index] : 0.0f;
        weights[k] = weight;
        sum += weight;
    }
    const auto gain = 1.0f / sum;
    for (int k = 0; k < 2 * reach; ++k)
        weights[k] *= gain;
}

void Resampler::read(const SourceRange& source, double position, double scale, int reach, float& left,
                     float& right, float* scratch) const noexcept
{
    // floor without the library call: positions are well inside the int range.
    auto centre = (int)position;
    if ((double)centre > position)
        --centre;
    const auto fraction = position - centre;

    if (scale >= 1.0)
    {
        if (fraction == 0.0)
        {
            // On a frame the unit kernel is that frame alone.
            left = source.at(source.left, centre);
            right = source.right != nullptr ? source.at(source.right, centre) : left;
            return;
        }
        const auto first = centre - halfTaps + 1;
        if (first >= source.plainBegin() && first + taps <= source.plainEnd())
        {
            // The common case, kept tight: the phase's weights blended with the next phase's as they are
            // multiplied in, straight from the range.
            const auto phase = fraction * phases;
            const auto row = std::min((int)phase, phases - 1);
            const auto blend = (float)phase - (float)row;
            const float* values = polyphase.data() + row * taps;
            const float* slopes = polyphaseSlope.data() + row * taps;
            const Lanes mix = {blend, blend, blend, blend};
            const float* l = source.left + first;
            Lanes sumL = {0, 0, 0, 0}, sumR = {0, 0, 0, 0};
            if (source.right != nullptr)
            {
                const float* r = source.right + first;
                for (int k = 0; k < taps; k += 4)
                {
                    const auto w = load(values + k) + mix * load(slopes + k);
                    sumL += w * load(l + k);
                    sumR += w * load(r + k);
                }
                left = (sumL[0] + sumL[1]) + (sumL[2] + sumL[3]);
                right = (sumR[0] + sumR[1]) + (sumR[2] + sumR[3]);
            }
            else
            {
                for (int k = 0; k < taps; k += 4)
                    sumL += (load(values + k) + mix * load(slopes + k)) * load(l + k);
                right = left = (sumL[0] + sumL[1]) + (sumL[2] + sumL[3]);
            }
            return;
        }
    }

    const auto count = 2 * reach;
    float* weights = scratch;
    kernel(fraction, scale, reach, weights);

    const auto first = centre - reach + 1;
    const float* l = nullptr;
    const float* r = nullptr;
    if (first >= source.plainBegin() && first + count <= source.plainEnd())
    {
        l = source.left + first;
        r = source.right != nullptr ? source.right + first : nullptr;
    }
    else
    {
        // Near the range's ends the frames are gathered with their silence and fade.
        float* gatheredLeft = scratch + 2 * maxReach;
        float* gatheredRight = scratch + 4 * maxReach;
        for (int k = 0; k < count; ++k)
            gatheredLeft[k] = source.at(source.left, first + k);
        if (source.right != nullptr)
            for (int k = 0; k < count; ++k)
                gatheredRight[k] = source.at(source.right, first + k);
        l = gatheredLeft;
        r = source.right != nullptr ? gatheredRight : nullptr;
    }

    if (r != nullptr)
        dot2(weights, l, r, count, left, right);
    else
        right = left = dot1(weights, l, count);
}

} // namespace velto
