#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>

namespace velto
{

// The Stability account as the processor knows it: the key in use, whether the keyring may hold one of ours,
// and the credit balance with the request that will answer it. Guarded by its owner's lock: members ending in
// "Locked" are called with that lock held. The network and keyring calls stay with the owner, which does them
// without the lock; this part decides what their answers change.
class Account
{
public:
    const juce::String& keyLocked() const noexcept { return key; }
    bool connectedLocked() const noexcept { return key.isNotEmpty(); }
    bool keyMayBeStoredLocked() const noexcept { return keyMayBeStored; }

    // The user connected or disconnected: a key read from the keyring later must not override that choice.
    void userDecidedLocked() noexcept { adoptStoredKey = false; }
    // The key read from the keyring at start; true when it becomes the key in use.
    bool adoptStoredKeyLocked(const juce::String& stored);
    void connectedLocked(const juce::String& newKey, bool stored);
    void disconnectedLocked();

    struct CreditsRequest
    {
        juce::String key;
        uint64_t token = 0;
    };
    // Starts a balance request unless there is no key or one is loading (and `force` is off).
    std::optional<CreditsRequest> beginCreditsLocked(bool force);
    // False for an answer that no longer counts: another key, or a newer request started meanwhile.
    bool isCurrentLocked(const CreditsRequest& request) const noexcept;
    // Records the answer of a request that still counts.
    void finishCreditsLocked(const CreditsRequest& request, const juce::Result& result, double balance);

    struct Credits
    {
        std::optional<double> balance;
        bool loading = false;
        juce::String error;
    };
    Credits creditsLocked() const { return {credits, creditsLoading, creditsError}; }

private:
    void forgetCreditsLocked();

    juce::String key;
    bool adoptStoredKey = true;
    bool keyMayBeStored = false;
    std::optional<double> credits;
    bool creditsLoading = false;
    juce::String creditsError;
    uint64_t creditsRequest = 0;
};

} // namespace velto
