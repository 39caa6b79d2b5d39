/*
 * Traps when a reader's outcome and the kit it filled do not fit together. A refusal and a success
 * have separate rules, so the kit must be passed with the result of the same read.
 */
#pragma once

#include "storage/ForeignKit.h"

// What every kit the readers return keeps to, whatever they were given.

namespace velto::fuzz
{

inline void checkKit(const ForeignKit& kit, const juce::Result& result)
{
    if (result.failed())
    {
        // A refused read must leave no half-filled instruments and must say why.
        if (!kit.instruments.empty() || result.getErrorMessage().isEmpty())
            __builtin_trap();
        return;
    }
    if (kit.instruments.empty() || (int)kit.instruments.size() > foreignLimits::maxInstruments ||
        kit.reported.size() > foreignLimits::maxReported + 1)
        __builtin_trap();
    for (const auto& instrument : kit.instruments)
    {
        // Pan is tested as a negated range so that NaN, which fails both comparisons, traps too.
        if (instrument.layers.empty() ||
            (int)instrument.layers.size() > foreignLimits::maxLayersPerInstrument ||
            instrument.chokeGroup < 0 || instrument.chokeGroup > foreignLimits::maxChokeGroups ||
            (instrument.note && (*instrument.note < 0 || *instrument.note > 127)) ||
            !(instrument.pan >= -1.0 && instrument.pan <= 1.0))
            __builtin_trap();
        // A location must come back unchanged from kitRelativePath, so an uncleaned path traps; a
        // NaN gain does too.
        for (const auto& layer : instrument.layers)
            if (layer.loVelocity < 1 || layer.hiVelocity > 127 || layer.loVelocity > layer.hiVelocity ||
                layer.location.isEmpty() || kitRelativePath(layer.location) != layer.location ||
                !(layer.gain >= 0.0) || layer.offset < 0)
                __builtin_trap();
    }
}

} // namespace velto::fuzz
