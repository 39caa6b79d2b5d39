/*
 * Picks which of a pad's layers a hit plays. The layers are first narrowed to those at the
 * smallest distance from the hit's velocity, and the selection mode then decides among them.
 * LayerTurn carries the last pick and the random state from one hit to the next. The candidates
 * stay in ascending index order, which the round-robin and random steps rely on.
 */
#include "audio/LayerChoice.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace velto
{

namespace
{
// How far `velocity` lies outside a layer's range (0 within it).
int distance(const LayerSound& layer, int velocity) noexcept
{
    if (velocity < layer.lowVelocity)
        return layer.lowVelocity - velocity;
    if (velocity > layer.highVelocity)
        return velocity - layer.highVelocity;
    return 0;
}

// xorshift32: a pad's own numbers, without a lock or an allocation.
uint32_t nextRandom(uint32_t& state) noexcept
{
    // These shifts turn zero into zero, so the state has to start nonzero, as LayerTurn's default
    // does; it then never reaches zero.
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}
} // namespace

int layerVelocity(float velocity) noexcept
{
    // The negated test also catches a NaN, before it could reach lround.
    if (!(velocity > 0.0f))
        return limits::minVelocity;
    // For example 0.5 gives 63.5, which rounds away from zero to 64.
    return std::clamp((int)std::lround(velocity * 127.0f), limits::minVelocity, limits::maxVelocity);
}

int chooseLayer(const PadSound& sound, int noteVelocity, LayerSelection selection, LayerTurn& turn) noexcept
{
    const int count = std::min(sound.layerCount, limits::maxLayers);
    // Without layers `turn` is left as it was.
    if (count <= 0)
        return 0;

    int nearest = limits::maxVelocity;
    for (int i = 0; i < count; ++i)
        nearest = std::min(nearest, distance(sound.layers[(size_t)i], noteVelocity));

    std::array<int, limits::maxLayers> candidates{};
    int found = 0;
    for (int i = 0; i < count; ++i)
        if (distance(sound.layers[(size_t)i], noteVelocity) == nearest)
            candidates[(size_t)found++] = i;

    int chosen = candidates[0];
    if (selection == LayerSelection::roundRobin)
    {
        // With candidates 0, 2 and 3, a last pick of 2 leads to 3, and a last pick of 3 finds
        // nothing higher and wraps to 0.
        const auto next = std::find_if(candidates.begin(), candidates.begin() + found,
                                       [&](int index) { return index > turn.last; });
        chosen = next != candidates.begin() + found ? *next : candidates[0];
    }
    else if (selection == LayerSelection::random && found > 1)
    {
        // Among the others when the last one is a candidate, so it never plays twice in a row.
        const auto lastAt = std::find(candidates.begin(), candidates.begin() + found, turn.last);
        const bool excludeLast = lastAt != candidates.begin() + found;
        // Drawing from one fewer and stepping over the last pick keeps the others equally placed:
        // with candidates 0, 2, 3 and 2 played last, pick 0 gives 0 and pick 1 moves up to 3. The
        // `found > 1` test above keeps the divisor from being zero.
        const auto pick = (int)(nextRandom(turn.random) % (uint32_t)(found - (excludeLast ? 1 : 0)));
        chosen = candidates[(size_t)pick];
        if (excludeLast && pick >= (int)(lastAt - candidates.begin()))
            chosen = candidates[(size_t)pick + 1];
    }
    // Stored in every mode, so a changed selection carries on from the layer really played.
    turn.last = chosen;
    return chosen;
}

} // namespace velto
