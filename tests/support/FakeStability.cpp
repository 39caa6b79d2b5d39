/*
 * Answers a client's HTTP calls in process, through the function transport() returns, from
 * settings that a test scripts. A call first waits at the gate, then answer() picks the reply by
 * path while holding `lock`. An accepted submission stores its id, seed and poll counter, which
 * later polls of that id use. The gate has a mutex of its own, so a held call leaves `lock` free
 * for the test. The returned function keeps a pointer to this object, which has to outlive its
 * calls.
 */
#include "FakeStability.h"

#include "TestWav.h"

#include <algorithm>

namespace velto::test
{
namespace
{
HttpResponse reply(int status, const juce::String& text = {})
{
    HttpResponse response;
    response.status = status;
    response.body.append(text.toRawUTF8(), text.getNumBytesAsUTF8());
    return response;
}

// Without the header the result is empty; otherwise it is the text up to the end of that header's
// line.
juce::String bearerKey(const juce::String& headers)
{
    return headers.fromFirstOccurrenceOf("Authorization: Bearer ", false, false)
        .upToFirstOccurrenceOf("\r\n", false, false);
}
} // namespace

FakeStability::FakeStability() : wav(constantWav(0.25f, 4800)) {}

HttpTransport FakeStability::transport()
{
    return [this](const juce::String& path, const juce::String& method, const juce::String& headers,
                  const juce::MemoryBlock& body, const HttpCancelled& cancelled)
    {
        ++received;
        {
            std::unique_lock<std::mutex> gate(gateLock);
            // Keeps the address of the caller's own check, which stays valid because the caller is
            // blocked in this call until the entry is erased below.
            held.push_back(&cancelled);
            ++waitingAtGate;
            gateChanged.wait(gate, [this] { return gateOpen; });
            --waitingAtGate;
            held.erase(std::find(held.begin(), held.end(), &cancelled));
        }
        auto response = answer(path, method, headers, body);
        ++answered;
        return response;
    };
}

bool FakeStability::heldRequestCancelled()
{
    std::lock_guard<std::mutex> gate(gateLock);
    // An unset check counts as not cancelled. Holding gateLock keeps a request from leaving while
    // its check is called.
    return std::any_of(held.begin(), held.end(),
                       [](const HttpCancelled* check) { return *check && (*check)(); });
}

void FakeStability::closeGate()
{
    std::lock_guard<std::mutex> gate(gateLock);
    gateOpen = false;
}

void FakeStability::openGate()
{
    {
        std::lock_guard<std::mutex> gate(gateLock);
        gateOpen = true;
    }
    gateChanged.notify_all();
}

HttpResponse FakeStability::answer(const juce::String& path, const juce::String& method,
                                   const juce::String& headers, const juce::MemoryBlock& body)
{
    std::lock_guard<std::mutex> guard(lock);
    lastKey = bearerKey(headers);
    const bool known = keys.contains(lastKey);

    if (path == "/v1/user/account")
        return reply(known ? accountStatus : 401);
    if (path == "/v1/user/balance")
    {
        const auto count = ++balanceRequests;
        // With credits at 12.5 and creditsCountUp set, the first balance request reads 13.5.
        const auto value = creditsCountUp ? credits + count : credits;
        return known ? reply(200, "{\"credits\": " + juce::String(value) + "}") : reply(401);
    }
    if (path == "/v2beta/audio/stable-audio/text-to-audio" && method == "POST")
    {
        ++submissions;
        if (!known)
            return reply(401);
        // A limited submission counts in `submissions` but creates no job and adds nothing to
        // sentSeeds.
        if (rateLimitSubmissions > 0)
        {
            --rateLimitSubmissions;
            auto limited = reply(429, "{\"name\": \"rate_limited\"}");
            if (retryAfter.isNotEmpty())
                limited.headers = "Retry-After: " + retryAfter + "\r\n";
            return limited;
        }
        if (submitStatus != 202)
            return reply(submitStatus);
        lastId = juce::String::toHexString(juce::Random::getSystemRandom().nextInt64()).paddedLeft('0', 16);
        lastId = lastId + lastId + lastId + lastId;
        const auto form = body.toString();
        const auto field = form.fromFirstOccurrenceOf("name=\"seed\"\r\n\r\n", false, false);
        // An absent seed is recorded as 0, just like a seed sent as 0, and in both cases a random
        // one is stored below.
        const int64_t sent = form.contains("name=\"seed\"")
                                 ? field.upToFirstOccurrenceOf("\r\n", false, false).getLargeIntValue()
                                 : 0;
        sentSeeds.push_back(sent);
        seeds[lastId] =
            sent != 0 ? (uint32_t)sent : (uint32_t)juce::Random::getSystemRandom().nextInt(1 << 30);
        pollsOf[lastId] = 0;
        return reply(202, "{\"id\": \"" + lastId + "\"}");
    }
    if (path.startsWith("/v2beta/audio/results/"))
    {
        ++polls;
        const auto id = path.fromLastOccurrenceOf("/", false, false);
        // An id from another run (a reloaded project's) is known by the latest id's rule, as before.
        if (pollsOf.count(id) == 0 && id == lastId)
            pollsOf[id] = 0;
        if (!known || pollsOf.count(id) == 0)
            return reply(404);
        // Counted before pollStatus is looked at, so polls answered with a forced status use up
        // pollsBeforeReady too. With that at 1, the first poll gets 202 and the second the WAV.
        const auto count = ++pollsOf[id];
        if (pollStatus != 0)
            return reply(pollStatus);
        if (count <= pollsBeforeReady)
            return reply(202, "{\"status\": \"in-progress\"}");
        HttpResponse done;
        done.status = 200;
        done.body = wav;
        // A job known only through lastId has no stored seed, so its answer names none.
        if (seeds.count(id) != 0)
            done.headers = "seed: " + juce::String(seeds[id]) + "\r\n";
        return done;
    }
    return reply(404);
}

} // namespace velto::test
