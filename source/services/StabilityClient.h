#pragma once

#include "model/Kit.h"
#include "services/HttpExchange.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>

namespace velto
{

// The outcome of one HTTP exchange.
struct HttpResponse
{
    int32_t status = 0; // 0 when no response was received
    juce::MemoryBlock
        body; // empty when there was none, or when it exceeded the size cap (then status is 413)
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

    // Each exchange below passes `cancelled` to the transport; a cancelled one fails like a lost connection.
    juce::Result validateKey(const juce::String& key, const HttpCancelled& cancelled = {}) const;

    // `credits` is written on success only.
    juce::Result getCreditBalance(const juce::String& key, double& credits,
                                  const HttpCancelled& cancelled = {}) const;

    static juce::Result validateSubmission(const juce::String& key, const Pad& pad);

    // `generationId` is written on success only.
    juce::Result submit(const juce::String& key, const Pad& pad, juce::String& generationId,
                        const HttpCancelled& cancelled = {}) const;

    // `done` (and `*invalidSample` when given) are reset first; `audio` is written on success only.
    juce::Result poll(const juce::String& key, const juce::String& generationId, bool& done,
                      juce::MemoryBlock& audio, bool* invalidSample = nullptr,
                      const HttpCancelled& cancelled = {}) const;

private:
    HttpTransport transport;
};

} // namespace velto
