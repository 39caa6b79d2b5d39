#pragma once

#include "model/Kit.h"

// Shorthands for tests that give a pad one sound or a kit one pending generation.

namespace velto::test
{

// The pad's first layer, made (without a sample) when the pad has none.
inline Layer& soundLayer(Pad& pad)
{
    if (pad.layers.empty())
        pad.layers.emplace_back();
    return pad.layers.front();
}

// The kit's first pending generation, made when it has none.
inline PendingGeneration& onePending(Kit& kit)
{
    if (kit.pending.empty())
        kit.pending.emplace_back();
    return kit.pending.front();
}

// The kit's first pending generation, or one that does not exist.
inline const PendingGeneration& firstPending(const Kit& kit)
{
    static const PendingGeneration none;
    return kit.pending.empty() ? none : kit.pending.front();
}

} // namespace velto::test
