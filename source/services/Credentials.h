#pragma once

#include <juce_core/juce_core.h>

namespace velto
{

// The user's Stability API key in the system's secret store (the Secret Service on Linux): one item whose
// identity is service "com.tolvimar.veltopads.stability" and account "api-key", holding the key's UTF-8
// bytes. They keep nothing themselves (libsecret shares one service connection per process); any thread may
// call them. None checks the key's format.

// Ends a key read that waits on the store (a Secret Service that does not answer) from another thread, so
// that nobody waits for it.
class KeyReadCancellation
{
public:
    KeyReadCancellation();
    ~KeyReadCancellation();
    KeyReadCancellation(const KeyReadCancellation&) = delete;
    KeyReadCancellation& operator=(const KeyReadCancellation&) = delete;

    void cancel();
    void* native() const noexcept { return cancellable; } // the GCancellable

private:
    void* cancellable;
};

// Without the desktop's session bus (no DBUS_SESSION_BUS_ADDRESS and no bus at $XDG_RUNTIME_DIR/bus) there is
// no keyring to ask: D-Bus would start a bus of its own for this process (and a keyring daemon on it), which
// outlive the host. None of the calls below starts one.
bool sessionBusAvailable();

// Why the keyring cannot be used, for the settings page; empty while the session bus is there.
juce::String keyringUnavailableReason();

// The stored key, or an empty string when there is none, it cannot be read without prompting (a locked or
// unreachable store), there is no session bus or the read was cancelled.
juce::String loadKey(const KeyReadCancellation* cancellation = nullptr);

// Replaces the stored key (or creates the item).
juce::Result storeKey(const juce::String& key);

// Deletes every stored item of the key; succeeds when none is left, fails while one remains (for example in a
// locked collection). `sessionOnly` says that the key in use never came from or went to the store, so a store
// that cannot be reached at all holds nothing to remove.
juce::Result removeKey(bool sessionOnly = false);

} // namespace velto
