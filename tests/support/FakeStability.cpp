/*
 * Answers the client's HTTP requests in memory. Each request passes the gate first, then answer()
 * chooses a reply from the path, the bearer key and the scripted fields; a successful submission
 * sets the id that later polls must name. gateLock guards the gate and lock guards the scripted
 * fields, and the two are not held together. The transport keeps a pointer to this object, so the
 * object must outlive it, and a closed gate must be opened before a held request can return.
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
                  const juce::MemoryBlock&, const HttpCancelled& cancelled)
    {
        // Counted before the gate, while answered follows the reply, so the difference is the
        // number of requests in progress.
        ++received;
        {
            std::unique_lock<std::mutex> gate(gateLock);
            // The caller's check is kept by address, which stays valid because the caller is
            // blocked in this call until the entry is erased.
            held.push_back(&cancelled);
            ++waitingAtGate;
            // Waiting releases gateLock, so more requests can queue and openGate can get in. An
            // open gate passes straight through.
            gateChanged.wait(gate, [this] { return gateOpen; });
            --waitingAtGate;
            held.erase(std::find(held.begin(), held.end(), &cancelled));
        }
        auto response = answer(path, method, headers);
        ++answered;
        return response;
    };
}

bool FakeStability::heldRequestCancelled()
{
    std::lock_guard<std::mutex> gate(gateLock);
    // Holding gateLock keeps the requests from leaving while their checks are called. An empty
    // check counts as not cancelled.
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
                                   const juce::String& headers)
{
    std::lock_guard<std::mutex> guard(lock);
    lastKey = bearerKey(headers);
    const bool known = keys.contains(lastKey);

    if (path == "/v1/user/account")
        return reply(known ? accountStatus : 401);
    if (path == "/v1/user/balance")
    {
        // The count starts at 1: with credits at 12.5 and creditsCountUp set, the first answers
        // are 13.5 and 14.5. Requests with an unknown key count too.
        const auto count = ++balanceRequests;
        const auto value = creditsCountUp ? credits + count : credits;
        return known ? reply(200, "{\"credits\": " + juce::String(value) + "}") : reply(401);
    }
    if (path == "/v2beta/audio/stable-audio/text-to-audio" && method == "POST")
    {
        ++submissions;
        if (!known)
            return reply(401);
        if (submitStatus != 202)
            return reply(submitStatus);
        lastId = juce::String::toHexString(juce::Random::getSystemRandom().nextInt64()).paddedLeft('0', 16);
        // Four copies of 16 hex digits make a 64-character id. A new submission replaces it, so
        // polls for an earlier one get 404.
        lastId = lastId + lastId + lastId + lastId;
        return reply(202, "{\"id\": \"" + lastId + "\"}");
    }
    if (path.startsWith("/v2beta/audio/results/"))
    {
        // Counts all polls of this object, not those of one submission. With pollsBeforeReady at
        // 1, poll 1 gets 202 and poll 2 the WAV.
        const auto count = ++polls;
        if (!known || path.fromLastOccurrenceOf("/", false, false) != lastId)
            return reply(404);
        if (pollStatus != 0)
            return reply(pollStatus);
        if (count <= pollsBeforeReady)
            return reply(202, "{\"status\": \"in-progress\"}");
        HttpResponse done;
        done.status = 200;
        done.body = wav;
        return done;
    }
    return reply(404);
}

} // namespace velto::test
