/*
 * Checks the rules by which Account takes over a stored key and accepts answers about the credit
 * balance. Each account is local to its test, so the calls ending in "Locked" are made here
 * without a lock.
 */
#include "processor/Account.h"

#include <gtest/gtest.h>

using velto::Account;

TEST(Account, AStoredKeyIsAdoptedOnlyUntilTheUserDecides)
{
    struct Case
    {
        const char* name;
        bool userDecidedFirst;
        juce::String stored;
        bool adopted, mayBeStored;
    };
    // Being adopted and possibly being stored are separate answers: in the second case the key is
    // not used, yet it still counts as stored.
    const Case cases[] = {
        {"stored key, no decision", false, "sk-stored", true, true},
        {"stored key after a decision", true, "sk-stored", false, true}, // still ours to remove on disconnect
        {"no stored key", false, "", false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Account account;
        if (c.userDecidedFirst)
            account.userDecidedLocked();
        EXPECT_EQ(account.adoptStoredKeyLocked(c.stored), c.adopted);
        EXPECT_EQ(account.connectedLocked(), c.adopted);
        EXPECT_EQ(account.keyMayBeStoredLocked(), c.mayBeStored);
    }
}

TEST(Account, CreditsAnswersCountOnlyForTheLatestRequestOfTheCurrentKey)
{
    Account account;
    EXPECT_FALSE(account.beginCreditsLocked(true).has_value()); // no key, no request

    account.connectedLocked("sk-one", false);
    const auto first = account.beginCreditsLocked(false);
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(account.creditsLocked().loading);
    EXPECT_FALSE(account.beginCreditsLocked(false).has_value()); // one is loading
    // Forcing replaces the request under way, so from here only the second ticket counts.
    const auto second = account.beginCreditsLocked(true);        // unless forced
    ASSERT_TRUE(second.has_value());

    account.finishCreditsLocked(*first, juce::Result::ok(), 5.0); // older: dropped
    EXPECT_TRUE(account.creditsLocked().loading);
    EXPECT_FALSE(account.creditsLocked().balance.has_value());

    // Ends the loading state, which is why the third request below starts without being forced.
    account.finishCreditsLocked(*second, juce::Result::ok(), 7.5);
    EXPECT_FALSE(account.creditsLocked().loading);
    EXPECT_EQ(account.creditsLocked().balance, std::optional<double>(7.5));

    // A failure shows its message and no balance.
    const auto third = account.beginCreditsLocked(false);
    ASSERT_TRUE(third.has_value());
    // The failure also clears the 7.5 shown before, so an old balance does not stand beside the
    // error.
    account.finishCreditsLocked(*third, juce::Result::fail("Could not load the credit balance."), 0.0);
    EXPECT_EQ(account.creditsLocked().error, "Could not load the credit balance.");
    EXPECT_FALSE(account.creditsLocked().balance.has_value());

    // An answer for a key that is gone changes nothing.
    const auto fourth = account.beginCreditsLocked(false);
    ASSERT_TRUE(fourth.has_value());
    // The fourth request is still open here. Disconnecting makes its ticket outdated, and the 9.0
    // that arrives afterwards is dropped although its result is ok.
    account.disconnectedLocked();
    EXPECT_FALSE(account.isCurrentLocked(*fourth));
    account.finishCreditsLocked(*fourth, juce::Result::ok(), 9.0);
    EXPECT_FALSE(account.creditsLocked().balance.has_value());
    EXPECT_FALSE(account.connectedLocked());
    EXPECT_FALSE(account.keyMayBeStoredLocked());
}
