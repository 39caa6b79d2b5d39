/*
 * Decides which key is in use and which balance answer still counts: connecting, disconnecting and
 * starting a request each move a counter on, and an answer is recorded only while both its key and
 * its number match.
 */
#include "processor/Account.h"

namespace velto
{

bool Account::adoptStoredKeyLocked(const juce::String& stored)
{
    // Noted even when the key is not adopted, so a later disconnect still knows the keyring may
    // hold one.
    if (stored.isNotEmpty())
        keyMayBeStored = true;
    if (!adoptStoredKey || stored.isEmpty())
        return false;
    key = stored;
    return true;
}

void Account::connectedLocked(const juce::String& newKey, bool stored)
{
    key = newKey;
    keyMayBeStored = keyMayBeStored || stored;
    forgetCreditsLocked();
}

void Account::disconnectedLocked()
{
    keyMayBeStored = false;
    key.clear();
    forgetCreditsLocked();
}

void Account::forgetCreditsLocked()
{
    ++creditsRequest; // an answer still on its way no longer counts
    credits.reset();
    creditsLoading = false;
    creditsError.clear();
}

std::optional<Account::CreditsRequest> Account::beginCreditsLocked(bool force)
{
    if (key.isEmpty() || (creditsLoading && !force))
        return std::nullopt;
    credits.reset();
    creditsError.clear();
    creditsLoading = true;
    // With request 4 in flight, a disconnect moves the counter to 5 and the next request gets 6,
    // so answer 4 is dropped even if the same key is back.
    return CreditsRequest{key, ++creditsRequest};
}

bool Account::isCurrentLocked(const CreditsRequest& request) const noexcept
{
    return key == request.key && creditsRequest == request.token;
}

void Account::finishCreditsLocked(const CreditsRequest& request, const juce::Result& result, double balance)
{
    if (!isCurrentLocked(request))
        return;
    creditsLoading = false;
    if (result.wasOk())
        credits = balance;
    else
        credits.reset();
    creditsError = result.failed() ? result.getErrorMessage() : juce::String();
}

} // namespace velto
