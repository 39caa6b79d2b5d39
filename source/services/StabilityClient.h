#pragma once

#include "model/Kit.h"
#include "services/HttpExchange.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <optional>

namespace velto
{

// The outcome of one HTTP exchange.
struct HttpResponse
{
    HttpResponse() = default;
    HttpResponse(int32_t statusCode, juce::MemoryBlock bodyBytes, juce::String headerLines = {})
        : status(statusCode), body(std::move(bodyBytes)), headers(std::move(headerLines))
    {
    }

    int32_t status = 0; // 0 when no response was received
    // Empty when there was none, or when it exceeded the size cap (then status is 413).
    juce::MemoryBlock body;
    juce::String headers; // the answer's header lines, each ended by CR LF
};

// What one submission came to. A rate-limited one was refused before any charge, so it may be sent again once
// the wait is over.
struct Submission
{
    enum class Outcome
    {
        accepted,
        rateLimited,
        failed
    };

    Outcome outcome = Outcome::failed;
    juce::String generationId; // accepted: the service's id for the job
    // rateLimited: the wait the service asked for, bounded; none when it named none.
    std::optional<int> retryAfterSeconds;
};

// One look at a submitted job's result.
struct PolledResult
{
    bool done = false;            // the sample is in `audio`
    juce::MemoryBlock audio;      // done only
    bool invalidSample = false;   // the service delivered a sample that is no usable WAV
    std::optional<uint32_t> seed; // done: the seed the service says it used, when it said so readably
};

// Sends one request below the service's base address: path (with any query, starting with "/"), method
// ("GET" or "POST"), header lines each ended by CR LF, the body (empty for GET) and the cancel check (may be
// empty). Must not follow redirects.
using HttpTransport = std::function<HttpResponse(const juce::String& path, const juce::String& method,
                                                 const juce::String& headers, const juce::MemoryBlock& body,
                                                 const HttpCancelled& cancelled)>;

// The only speaker of the Stability web API. Holds nothing but its transport, so every operation may run on
// several threads at once; each blocks for its whole exchange and never retries.
class StabilityClient
{
public:
    static constexpr int maxKeyLength = 256;
    static constexpr int generationIdLength = 64;
    static constexpr int maxFullPromptLength = 10000;
    static constexpr int connectionTimeoutMs = 15000;
    static constexpr int64_t generalResponseCap = 65536;
    static constexpr int64_t sampleResponseCap = 16777216;
    static constexpr int64_t maxSeed = 4294967294; // the service's own upper bound; 0 lets it choose
    static constexpr int minRetryAfterSeconds = 1;
    static constexpr int maxRetryAfterSeconds = 3600;

    static constexpr const char* keyAlphabet =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_";
    static constexpr const char* model = "stable-audio-3";
    static constexpr const char* outputFormat = "wav";
    static constexpr const char* accountPath = "/v1/user/account";
    static constexpr const char* balancePath = "/v1/user/balance";
    static constexpr const char* submitPath = "/v2beta/audio/stable-audio/text-to-audio";
    static constexpr const char* resultsPathPrefix = "/v2beta/audio/results/";

    // An empty transport installs `request`.
    explicit StabilityClient(HttpTransport transport = {});

    // The default transport: `requestWithBase` at the compiled-in service address.
    static HttpResponse request(const juce::String& path, const juce::String& method,
                                const juce::String& headers, const juce::MemoryBlock& body,
                                const HttpCancelled& cancelled);

    // The default transport's exchange against any base address (tests point it at a loopback server),
    // through the shared HTTP exchange.
    static HttpResponse requestWithBase(const juce::String& baseUrl, const juce::String& path,
                                        const juce::String& method, const juce::String& headers,
                                        const juce::MemoryBlock& body, const HttpCancelled& cancelled = {});

    static bool validKey(const juce::String& key);
    static juce::String statusError(int status, bool submission);
    static juce::Result validateSeed(int64_t seed);
    // A Retry-After value (seconds, or an HTTP date measured from `nowSeconds` since 1970) bounded to
    // `minRetryAfterSeconds`..`maxRetryAfterSeconds`; nothing when it is neither.
    static std::optional<int> retryAfterSeconds(const juce::String& value, int64_t nowSeconds);
    // A "seed" header's value: a decimal that fits 32 bits unsigned, else nothing.
    static std::optional<uint32_t> seedFromHeader(const juce::String& value);

    // Each exchange below passes `cancelled` to the transport; a cancelled one fails like a lost connection.
    juce::Result validateKey(const juce::String& key, const HttpCancelled& cancelled = {}) const;

    // `credits` is written on success only.
    juce::Result getCreditBalance(const juce::String& key, double& credits,
                                  const HttpCancelled& cancelled = {}) const;

    static juce::Result validateSubmission(const juce::String& key, const Pad& pad);

    // `generationId` is written on success only. The service chooses the seed; a 429 is a failure like any
    // other here.
    juce::Result submit(const juce::String& key, const Pad& pad, juce::String& generationId,
                        const HttpCancelled& cancelled = {}) const;

    // Sends `seed` (1 to `maxSeed`; 0 sends none, so the service chooses), refusing any other before anything
    // is sent. `submission` is reset first. Fails unless accepted; a 429 fails with its message and the
    // outcome rateLimited, and is never retried here.
    juce::Result submit(const juce::String& key, const Pad& pad, int64_t seed, Submission& submission,
                        const HttpCancelled& cancelled = {}) const;

    // `done` (and `*invalidSample` when given) are reset first; `audio` is written on success only.
    juce::Result poll(const juce::String& key, const juce::String& generationId, bool& done,
                      juce::MemoryBlock& audio, bool* invalidSample = nullptr,
                      const HttpCancelled& cancelled = {}) const;

    // The same look, with the seed the finished result reports. `result` is reset first.
    juce::Result poll(const juce::String& key, const juce::String& generationId, PolledResult& result,
                      const HttpCancelled& cancelled = {}) const;

private:
    HttpTransport transport;
};

} // namespace velto
