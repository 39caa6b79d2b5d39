#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace velto
{

// How every asynchronous call that can fail answers: its result and, when it succeeded, what it made
// (`Done<>` for calls that make nothing). Called once.
template <typename... Value>
using Done = std::function<void(const juce::Result& result, const Value&... value)>;

} // namespace velto
