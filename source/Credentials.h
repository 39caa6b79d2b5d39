#pragma once

#include <juce_core/juce_core.h>

namespace velto
{

// The user's Stability API key in the system's secret store (the Secret Service on Linux): one item whose
// identity is service "com.tolvimar.veltopads.stability" and account "api-key", holding the key's UTF-8
// bytes. They keep nothing themselves (libsecret shares one service connection per process); any thread may
// call them. None checks the key's format.

// The stored key, or an empty string when there is none or it cannot be read without prompting (a locked or
// unreachable store).
juce::String loadKey();

// Replaces the stored key (or creates the item).
juce::Result storeKey(const juce::String& key);

// Deletes the stored key; succeeds when there is none.
juce::Result removeKey();

} // namespace velto
