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
// Stretched kernels for pitching up, one polyphase table per scale from 1 down to 1/8 in 32 steps of equal
// ratio (about 6.9 %); a needed scale is rounded down to the next one, which only lowers the cutoff a little.
// Below 1/8 the kernel is read from the one-sided table tap by tap.
constexpr int stretchedPhases = 128;
constexpr int stretchedScales = 32;
const double stretchedStep = std::log(8.0) / (stretchedScales - 1);

double stretchedScale(int index)
{
    return std::exp(-index * stretchedStep);
}

struct StretchedTable
{
    double scale = 1.0;
    int reach = 0;
    std::vector<float> values; // (stretchedPhases + 1) rows of 2 * reach weights, each row summing to 1
    std::vector<float> slopes; // each row's step to the next
};

std::vector<StretchedTable>& stretchedTables()
{
    static std::vector<StretchedTable> tables;
    return tables;
}

// The table made for exactly `scale`, or null.
const StretchedTable* stretchedTableFor(double scale)
{
    const auto& tables = stretchedTables();
    int low = 0, high = (int)tables.size() - 1; // scales fall with the index
    while (low <= high)
    {
        const auto mid = (low + high) / 2;
        if (tables[(size_t)mid].scale == scale)
            return &tables[(size_t)mid];
        if (tables[(size_t)mid].scale > scale)
            low = mid + 1;
        else
            high = mid - 1;
    }
    return nullptr;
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

    instructions = widest();

    auto& tables = stretchedTables();
    tables.resize(stretchedScales - 1);
    for (int index = 1; index < stretchedScales; ++index)
    {
        auto& table = tables[(size_t)index - 1];
        table.scale = stretchedScale(index);
        table.reach = reachFor(table.scale);
        const auto count = 2 * table.reach;
        table.values.resize((size_t)(stretchedPhases + 1) * (size_t)count);
        table.slopes.resize(table.values.size());
        std::vector<double> row((size_t)count);
        for (int p = 0; p <= stretchedPhases; ++p)
        {
            double sum = 0.0;
            for (int k = 0; k < count; ++k)
            {
                // From the one-sided table (512 points per zero crossing): quick, and as exact as needed.
                const auto x =
                    std::abs((double)p / stretchedPhases + table.reach - 1 - k) * table.scale * resolution;
                const auto point = (size_t)x;
                const auto value = point + 1 < oneSided.size()
                                       ? oneSided[point] + (x - (double)point) * oneSidedSlope[point]
                                       : 0.0;
                sum += row[(size_t)k] = value;
            }
            for (int k = 0; k < count; ++k)
                table.values[(size_t)(p * count + k)] = (float)(row[(size_t)k] / sum);
        }
        for (int p = 0; p < stretchedPhases; ++p)
            for (int k = 0; k < count; ++k)
            {
                const auto at = (size_t)(p * count + k);
                table.slopes[at] = table.values[at + (size_t)count] - table.values[at];
            }
    }
}

Resampler::Instructions Resampler::widest() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init(); // may run before the constructors that would have done it
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        return Instructions::avx2;
#endif
    return Instructions::sse2;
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
    if (scale >= 1.0)
        return 1.0;
    // Rounded down to a scale with a table of its own, when there is one.
    const auto index = (int)std::ceil(-std::log(scale) / stretchedStep - 1e-9);
    if (index < stretchedScales)
        return stretchedScale(std::max(index, 1));
    return std::max(scale, (double)halfTaps / maxReach);
}

int Resampler::reachFor(double scale) noexcept
{
    if (scale >= 1.0)
        return halfTaps;
    // 2 x reach a multiple of 8 frames, so the dot products run whole lanes, eight at a time with AVX2 (the
    // extra weights are zero); a tail of four lanes cost more than four more taps.
    const auto reach = (int)std::ceil(halfTaps / scale);
    return std::min(maxReach, (reach + 3) / 4 * 4);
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

    if (const auto* table = stretchedTableFor(scale); table != nullptr && table->reach == reach)
    {
        const auto count = 2 * reach;
        const auto phase = fraction * stretchedPhases;
        const auto row = std::min((int)phase, stretchedPhases - 1);
        const auto blend = (float)(phase - row);
        const float* values = table->values.data() + row * count;
        const float* slopes = table->slopes.data() + row * count;
        for (int k = 0; k < count; ++k)
            weights[k] = values[k] + blend * slopes[k];
        return;
    }

    // Stretched further, the weights are read from the one-sided table and scaled to sum to 1.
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

namespace
{
// Weights blended between two phases as they are multiplied in, straight from the range: `count` a multiple
// of 4, `right` null for mono.
inline void blendedDot(const float* values, const float* slopes, float blend, int count, const float* left,
                       const float* right, float& outLeft, float& outRight) noexcept
{
    const Lanes mix = {blend, blend, blend, blend};
    Lanes sumL = {0, 0, 0, 0}, sumR = {0, 0, 0, 0};
    if (right != nullptr)
    {
        for (int k = 0; k < count; k += 4)
        {
            const auto w = load(values + k) + mix * load(slopes + k);
            sumL += w * load(left + k);
            sumR += w * load(right + k);
        }
        outLeft = (sumL[0] + sumL[1]) + (sumL[2] + sumL[3]);
        outRight = (sumR[0] + sumR[1]) + (sumR[2] + sumR[3]);
        return;
    }
    for (int k = 0; k < count; k += 4)
        sumL += (load(values + k) + mix * load(slopes + k)) * load(left + k);
    outRight = outLeft = (sumL[0] + sumL[1]) + (sumL[2] + sumL[3]);
}
} // namespace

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
            // The common case, kept tight: the range read in place.
            const auto phase = fraction * phases;
            const auto row = std::min((int)phase, phases - 1);
            blendedDot(polyphase.data() + row * taps, polyphaseSlope.data() + row * taps,
                       (float)phase - (float)row, taps, source.left + first,
                       source.right != nullptr ? source.right + first : nullptr, left, right);
            return;
        }
    }

    const auto count = 2 * reach;
    const auto first = centre - reach + 1;
    if (scale < 1.0 && first >= source.plainBegin() && first + count <= source.plainEnd())
        if (const auto* table = stretchedTableFor(scale); table != nullptr && table->reach == reach)
        {
            // Pitched up, in the range: the scale's own table, read in place like the unit kernel's.
            const auto phase = fraction * stretchedPhases;
            const auto row = std::min((int)phase, stretchedPhases - 1);
            blendedDot(table->values.data() + row * count, table->slopes.data() + row * count,
                       (float)phase - (float)row, count, source.left + first,
                       source.right != nullptr ? source.right + first : nullptr, left, right);
            return;
        }

    float* weights = scratch;
    kernel(fraction, scale, reach, weights);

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

namespace
{
typedef float WideLanes __attribute__((vector_size(32)));

// Through a reference: a function returning eight lanes by value would change its ABI with AVX.
inline void loadWide(WideLanes& v, const float* p) noexcept
{
    std::memcpy(&v, p, sizeof(v));
}

// Eight lanes folded to four.
inline Lanes fold(const WideLanes& v) noexcept
{
    Lanes low, high;
    std::memcpy(&low, &v, sizeof(low));
    std::memcpy(&high, reinterpret_cast<const char*>(&v) + sizeof(low), sizeof(high));
    return low + high;
}

inline float sum(const Lanes& v) noexcept
{
    return (v[0] + v[1]) + (v[2] + v[3]);
}

// The row of weights at `values` blended by `slopes` towards the next as they are multiplied in, `Wide` lanes
// at a time (then four for the rest), left as four lanes per channel: `count` a multiple of 4, `Count` (when
// not 0) the same known at compile time.
template <bool Wide, bool Stereo, int Count>
__attribute__((always_inline)) inline void runDot(const float* values, const float* slopes, float blend,
                                                  int count, const float* left, const float* right,
                                                  Lanes& sumL, Lanes& sumR) noexcept
{
    if constexpr (Count != 0)
        count = Count;
    sumL = Lanes{0, 0, 0, 0};
    sumR = sumL;
    int k = 0;
    if constexpr (Wide)
    {
        const WideLanes mix = {blend, blend, blend, blend, blend, blend, blend, blend};
        WideLanes wideL = {0, 0, 0, 0, 0, 0, 0, 0}, wideR = wideL;
        for (; k + 8 <= count; k += 8)
        {
            WideLanes v, s, l, r;
            loadWide(v, values + k);
            loadWide(s, slopes + k);
            loadWide(l, left + k);
            const auto w = v + mix * s;
            wideL += w * l;
            if constexpr (Stereo)
            {
                loadWide(r, right + k);
                wideR += w * r;
            }
        }
        sumL = fold(wideL);
        if constexpr (Stereo)
            sumR = fold(wideR);
    }
    const Lanes mix = {blend, blend, blend, blend};
    for (; k < count; k += 4)
    {
        const auto w = load(values + k) + mix * load(slopes + k);
        sumL += w * load(left + k);
        if constexpr (Stereo)
            sumR += w * load(right + k);
    }
}

// Four frames' lane sums added up at once, each as (s0 + s1) + (s2 + s3), the order `read` adds them in.
inline void sumFour(const Lanes* sums, float* out) noexcept
{
    const auto ab01 = __builtin_shufflevector(sums[0], sums[1], 0, 4, 1, 5);
    const auto ab23 = __builtin_shufflevector(sums[0], sums[1], 2, 6, 3, 7);
    const auto cd01 = __builtin_shufflevector(sums[2], sums[3], 0, 4, 1, 5);
    const auto cd23 = __builtin_shufflevector(sums[2], sums[3], 2, 6, 3, 7);
    const Lanes lane0 = __builtin_shufflevector(ab01, cd01, 0, 1, 4, 5);
    const Lanes lane1 = __builtin_shufflevector(ab01, cd01, 2, 3, 6, 7);
    const Lanes lane2 = __builtin_shufflevector(ab23, cd23, 0, 1, 4, 5);
    const Lanes lane3 = __builtin_shufflevector(ab23, cd23, 2, 3, 6, 7);
    const Lanes total = (lane0 + lane1) + (lane2 + lane3);
    std::memcpy(out, &total, sizeof(total));
}

// What a run reads its weights from: `phases` rows of `count` weights and their slopes, or, for the unit
// kernel, the polyphase table (whose reads on a frame go through `read`, exact there).
struct RunTable
{
    const float* values = nullptr;
    const float* slopes = nullptr;
    int count = 0;
    int phases = 0;
    bool unit = false;
};

template <bool Wide, bool Stereo, int Count>
__attribute__((always_inline)) inline int runFrames(const Resampler& resampler, const SourceRange& source,
                                                    ReadPath& path, const RunTable& table, int frames,
                                                    float* left, float* right, float* scratch) noexcept
{
    // Everything the loop reads, in locals: the slow path's call could otherwise have changed any of it.
    const auto count = Count != 0 ? Count : table.count;
    const float* const values = table.values;
    const float* const slopes = table.slopes;
    const auto phases = (double)table.phases;
    const auto lastRow = table.phases - 1;
    const bool unit = table.unit;
    const float* const samplesLeft = source.left;
    const float* const samplesRight = source.right;
    const auto last = (double)(source.length - 1);
    const auto lowest = source.plainBegin();
    const auto plainEnd = source.plainEnd();
    const auto highest = plainEnd - count; // the last first frame a kernel can read in place
    const auto step = path.step;
    const auto end = path.end;
    const bool reversed = path.reversed;
    const auto reach = path.reach;
    const auto scale = path.scale;

    // Each frame's lane sums are added up four frames at a time.
    constexpr int group = 4;
    Lanes sumsL[group], sumsR[group];
    auto p = path.start;
    int i = 0;
    bool ended = false;
    while (i < frames && !ended)
    {
        const auto begin = i;
        for (; i < frames && i - begin < group && !ended; ++i)
        {
            const auto position = reversed ? last - p : p;
            p += step;
            ended = p > end;
            // Truncated: a kernel read in place starts at a frame >= 0, so its position is positive and this
            // is its floor; any other position goes through `read`.
            const auto centre = (int)position;
            const auto fraction = position - centre;
            const auto first = centre - reach + 1;
            auto& sumL = sumsL[i - begin];
            auto& sumR = sumsR[i - begin];
            if (unit && fraction == 0.0 && centre >= lowest && centre < plainEnd)
            {
                // On a frame the unit kernel is that frame alone (a voice at the output's rate that is played
                // backwards, shaped or into a mono output comes here).
                sumL = Lanes{samplesLeft[centre], 0, 0, 0};
                if constexpr (Stereo)
                    sumR = Lanes{samplesRight[centre], 0, 0, 0};
                continue;
            }
            if (first < lowest || first > highest || (unit && fraction == 0.0))
            {
                float l = 0.0f, r = 0.0f;
                resampler.read(source, position, scale, reach, l, r, scratch);
                sumL = Lanes{l, 0, 0, 0};
                sumR = Lanes{r, 0, 0, 0};
                continue;
            }
            const auto phase = fraction * phases;
            const auto row = std::min((int)phase, lastRow);
            runDot<Wide, Stereo, Count>(values + row * count, slopes + row * count, (float)phase - (float)row,
                                        count, samplesLeft + first, Stereo ? samplesRight + first : nullptr,
                                        sumL, sumR);
        }
        if (i - begin == group)
        {
            sumFour(sumsL, left + begin);
            if constexpr (Stereo)
                sumFour(sumsR, right + begin);
        }
        else
        {
            for (int k = begin; k < i; ++k)
            {
                left[k] = sum(sumsL[k - begin]);
                if constexpr (Stereo)
                    right[k] = sum(sumsR[k - begin]);
            }
        }
        if constexpr (!Stereo)
            std::memcpy(right + begin, left + begin, sizeof(float) * (size_t)(i - begin));
    }
    path.start = p;
    return i;
}

template <bool Wide>
__attribute__((always_inline)) inline int runAny(const Resampler& resampler, const SourceRange& source,
                                                 ReadPath& path, const RunTable& table, int frames,
                                                 float* left, float* right, float* scratch) noexcept
{
    // The unit kernel's count known to the compiler, so its loop is laid out whole.
    if (source.right != nullptr)
    {
        if (table.unit)
            return runFrames<Wide, true, Resampler::taps>(resampler, source, path, table, frames, left, right,
                                                          scratch);
        else
            return runFrames<Wide, true, 0>(resampler, source, path, table, frames, left, right, scratch);
    }
    else
    {
        if (table.unit)
            return runFrames<Wide, false, Resampler::taps>(resampler, source, path, table, frames, left,
                                                           right, scratch);
        else
            return runFrames<Wide, false, 0>(resampler, source, path, table, frames, left, right, scratch);
    }
}

int runSse2(const Resampler& resampler, const SourceRange& source, ReadPath& path, const RunTable& table,
            int frames, float* left, float* right, float* scratch) noexcept
{
    return runAny<false>(resampler, source, path, table, frames, left, right, scratch);
}

#if defined(__x86_64__) || defined(__i386__)
// The same loop compiled for AVX2 and FMA, chosen at run time: eight lanes, each multiply fused with its add.
__attribute__((target("avx2,fma"))) int runAvx2(const Resampler& resampler, const SourceRange& source,
                                                ReadPath& path, const RunTable& table, int frames,
                                                float* left, float* right, float* scratch) noexcept
{
    return runAny<true>(resampler, source, path, table, frames, left, right, scratch);
}
#endif
} // namespace

int Resampler::readRun(const SourceRange& source, ReadPath& path, int frames, float* left, float* right,
                       float* scratch, Instructions set) const noexcept
{
    RunTable table;
    if (path.scale >= 1.0)
    {
        table = {polyphase.data(), polyphaseSlope.data(), taps, phases, true};
    }
    else if (const auto* stretched = stretchedTableFor(path.scale);
             stretched != nullptr && stretched->reach == path.reach)
    {
        table = {stretched->values.data(), stretched->slopes.data(), 2 * path.reach, stretchedPhases, false};
    }
    else
    {
        // Stretched beyond the tables: every frame through `read`.
        const auto last = (double)(source.length - 1);
        for (int i = 0; i < frames;)
        {
            const auto p = path.start;
            path.start += path.step;
            read(source, path.reversed ? last - p : p, path.scale, path.reach, left[i], right[i], scratch);
            ++i;
            if (path.start > path.end)
                return i;
        }
        return frames;
    }

#if defined(__x86_64__) || defined(__i386__)
    if (set == Instructions::avx2 && instructions == Instructions::avx2) // never where the processor lacks it
        return runAvx2(*this, source, path, table, frames, left, right, scratch);
#endif
    return runSse2(*this, source, path, table, frames, left, right, scratch);
}

} // namespace velto
