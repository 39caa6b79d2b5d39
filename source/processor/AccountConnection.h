#pragma once

#include "processor/Account.h"
#include "processor/EditorView.h"
#include "processor/SessionState.h"
#include "services/Credentials.h"
#include "services/StabilityClient.h"
#include "services/Worker.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <future>
#include <memory>

namespace velto
{

// Connecting the Stability account: checking and storing a key, removing it again, adopting the key stored
// in the keyring at start, and fetching the credit balance. The account itself is guarded by the session's
// lock; the network and keyring calls run on the worker (the balance on a pool of its own) without it, and
// their answers are committed under it only while they still count.
class AccountConnection
{
public:
    // Without `keyStorage` the keyring is never touched. A `storedKey` that is not valid starts the keyring
    // read here (with `keyStorage`).
    AccountConnection(SessionState& session, Worker& worker, StabilityClient& client, bool keyStorage,
                      std::future<juce::String> storedKey);

    // What the account tells the parts that use its key; set before the worker starts.
    struct Events
    {
        // A key came into use (connected, or the stored one adopted): a pending generation may resume.
        std::function<void()> keyInUse;
        // The user disconnects, with the session's lock held: a running generation stops.
        std::function<void()> disconnectingLocked;
        // Worker thread, lock held: the key in use is gone.
        std::function<void()> keyForgottenLocked;
    };
    void setEvents(Events events) { notify = std::move(events); }

    AccountConnection(const AccountConnection&) = delete;
    AccountConnection& operator=(const AccountConnection&) = delete;

    void connect(const juce::String& key, bool remember);
    void disconnect();
    void refreshCredits(bool force);
    // Worker thread, before each turn: the key read from the keyring becomes the key in use once it is there,
    // unless the user decided meanwhile.
    void adoptStoredKeyIfReady();

    // Destruction, in this order: a keyring read gives up at once; after the worker stopped, the balance
    // request in flight (which sees the worker stopping) is waited for.
    void cancelKeyRead() { keyRead->cancel(); }
    void stopCreditRequests() { creditPool.removeAllJobs(true, -1); }

    const juce::String& keyLocked() const noexcept REQUIRES(session.mutex()) { return account.keyLocked(); }
    bool connectedLocked() const noexcept REQUIRES(session.mutex()) { return account.connectedLocked(); }
    void describeLocked(EditorView& view) const REQUIRES(session.mutex());

private:
    SessionState& session;
    Events notify;
    Worker& worker;
    StabilityClient& client;
    const bool keyStorage;
    // Why the keyring cannot be used (no session bus), checked once; empty when it can or is never used.
    const juce::String keyringProblem;

    std::shared_ptr<KeyReadCancellation> keyRead = std::make_shared<KeyReadCancellation>();
    std::future<juce::String> storedKey; // worker thread only
    Account account GUARDED_BY(session.mutex());
    juce::ThreadPool creditPool{1};
};

} // namespace velto
