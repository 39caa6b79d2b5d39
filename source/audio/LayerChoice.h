#pragma once

#include "audio/PadVoice.h"
#include "model/Kit.h"

#include <cstdint>

namespace velto
{

// What a pad remembers between hits to pick its next layer: the layer played last (-1 none) and the state of
// its random numbers.
struct LayerTurn
{
    int last = -1;
    uint32_t random = 0x9e3779b9u;
};

// The layer a hit of `noteVelocity` (1 to 127) plays among `sound`'s layers: of those whose range holds it
// (or, when none does, those whose range is nearest), the first listed ("velocity"), the next listed after
// the one played last, wrapping ("roundRobin"), or any but the one played last ("random"). Updates `turn`.
// Plain arithmetic, safe on the audio thread.
int chooseLayer(const PadSound& sound, int noteVelocity, LayerSelection selection, LayerTurn& turn) noexcept;

// A note's velocity (0 to 1) as the 1 to 127 the layers' ranges speak of.
int layerVelocity(float velocity) noexcept;

} // namespace velto
