/*
 * Changes the key and fetches the balance in steps: state is read or marked under the session's
 * lock, the slow network or keyring call runs without it, and the lock is taken again to commit
 * the answer. Connecting and adopting a stored key both end by announcing the key and asking for
 * its balance; disconnecting ends by dropping both. A balance answer carries the request it
 * belongs to, which is how a late one is recognised.
 */
#include "processor/AccountConnection.h"

#include <chrono>

namespace velto
{

AccountConnection::AccountConnection(SessionState& sessionState, Worker& sharedWorker,
                                     StabilityClient& stability, bool keyStorageEnabled,
                                     std::future<juce::String> keyFuture)
    : session(sessionState), worker(sharedWorker), client(stability), keyStorage(keyStorageEnabled),
      keyringProblem(keyStorageEnabled ? keyringUnavailableReason() : juce::String()),
      storedKey(std::move(keyFuture))
{
    // A valid future from the caller takes the place of this read. The lambda holds its own share
    // of the cancellation object, so the object lives as long as the read does.
    if (keyStorage && keyringProblem.isEmpty() && !storedKey.valid())
        storedKey =
            std::async(std::launch::async, [cancellation = keyRead] { return loadKey(cancellation.get()); });
}

void AccountConnection::adoptStoredKeyIfReady()
{
    // The deadline is now, so this polls without blocking the worker. The get() below empties the
    // future, so later calls stop at valid() and the key is taken at most once.
    if (!storedKey.valid() ||
        storedKey.wait_until(std::chrono::steady_clock::now()) != std::future_status::ready)
        return;

    const auto key = storedKey.get();
    {
        const velto::MutexLock lock(session.mutex());
        // A user who connected or disconnected meanwhile has decided; the stored key must not override that.
        if (!account.adoptStoredKeyLocked(key))
            return;
    }
    if (notify.keyInUse)
        notify.keyInUse();
    refreshCredits(false);
}

void AccountConnection::connect(const juce::String& key, bool remember)
{
    const auto trimmed = key.trim();
    session.setStatus("Connecting to Stability...", StatusKind::loading);
    worker.enqueue(
        [this, trimmed, remember]
        {
            if (worker.stopping())
                return;
            {
                const velto::MutexLock lock(session.mutex());
                // Set before the slow check, so a keyring read that finishes meanwhile cannot
                // replace the key being connected.
                account.userDecidedLocked();
            }

            const bool store = remember && keyStorage;
            auto result = client.validateKey(trimmed, [this] { return worker.stopping(); });
            // A valid key that cannot be stored makes the whole connect fail: the key in use
            // before stays, and the status shows the storage error.
            if (result.wasOk() && store)
                result = storeKey(trimmed);

            {
                const velto::MutexLock lock(session.mutex());
                if (result.failed())
                {
                    session.setStatusLocked(result.getErrorMessage(), StatusKind::error);
                    return;
                }
                account.connectedLocked(trimmed, store);
                // Only claim the key was saved when it really was.
                session.setStatusLocked(store ? "Connected. Key saved in keyring."
                                              : "Connected for this session.",
                                        StatusKind::success);
            }
            if (notify.keyInUse)
                notify.keyInUse();
            // Called after the lock is released, as it takes the lock itself. connectedLocked
            // cleared the loading flag, so a request for the previous key does not hold this one
            // back.
            refreshCredits(false);
        });
}

void AccountConnection::disconnect()
{
    {
        const velto::MutexLock lock(session.mutex());
        // Runs on the calling thread, ahead of the queued removal, so stopping does not wait for
        // the worker's turn.
        if (notify.disconnectingLocked)
            notify.disconnectingLocked();
        session.setStatusLocked("Disconnecting...", StatusKind::loading);
    }
    worker.enqueue(
        [this]
        {
            bool sessionOnly = true;
            {
                const velto::MutexLock lock(session.mutex());
                account.userDecidedLocked();
                sessionOnly = !account.keyMayBeStoredLocked();
            }
            const auto removed = keyStorage ? removeKey(sessionOnly) : juce::Result::ok();

            const velto::MutexLock lock(session.mutex());
            // After a failed removal the key and its balance stay in use; keyForgottenLocked is
            // not called.
            if (removed.failed())
            {
                session.setStatusLocked(removed.getErrorMessage(), StatusKind::error);
                return;
            }
            account.disconnectedLocked();
            if (notify.keyForgottenLocked)
                notify.keyForgottenLocked();
            session.setStatusLocked("Disconnected.", StatusKind::success);
        });
}

void AccountConnection::refreshCredits(bool force)
{
    std::optional<Account::CreditsRequest> request;
    {
        const velto::MutexLock lock(session.mutex());
        // Marks the balance as loading before the job is queued, so a second unforced call
        // meanwhile gets no request and returns.
        request = account.beginCreditsLocked(force);
    }
    if (!request)
        return;

    // A slow balance request must never hold up the worker, so it runs on its own pool.
    worker.enqueue(
        [this, request = *request]
        {
            creditPool.addJob(
                [this, request]
                {
                    {
                        // Saves the network call when the request was overtaken while queued. The
                        // loading flag needs no reset here: it was cleared with the old key or
                        // belongs to the newer request.
                        const velto::MutexLock lock(session.mutex());
                        if (!account.isCurrentLocked(request))
                            return;
                    }
                    double balance = 0.0;
                    const auto result =
                        client.getCreditBalance(request.key, balance, [this] { return worker.stopping(); });

                    const velto::MutexLock lock(session.mutex());
                    account.finishCreditsLocked(request, result,
                                                balance); // an old key's or request's is dropped
                });
        });
}

void AccountConnection::describeLocked(EditorView& view) const
{
    // Read under one hold of the lock, so the balance, loading flag and error shown belong
    // together.
    view.connected = account.connectedLocked();
    const auto balance = account.creditsLocked();
    view.credits = balance.balance;
    view.creditsLoading = balance.loading;
    view.creditsError = balance.error;
    view.keyringUnavailable = keyringProblem;
}

} // namespace velto
