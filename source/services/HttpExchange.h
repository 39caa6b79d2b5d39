#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <optional>

namespace velto
{

// The one way to give up a request: asked from the requesting thread while an exchange runs, at least every
// `httpCancelCheckMs`; true ends it at once, with no answer. Whoever wants a request ended from another
// thread makes this turn true.
using HttpCancelled = std::function<bool()>;

// A host that removes the plug-in or loads a project while a service stalls waits at most about this long.
constexpr int httpCancelCheckMs = 10;

// One request, as the cloud client, analytics and the update checker all make them: never redirected, with
// connection and stall limits, and a cap on the answer's body that is enforced as it arrives.
struct HttpRequest
{
    juce::String url;     // sent as given
    juce::String method;  // "POST" sends `body`; any other verb sends none
    juce::String headers; // lines each ended by CR LF
    juce::MemoryBlock body;
    int timeoutMs = 15000; // to connect, and the longest the transfer may stall (below 100 bytes a second)
    // The most of the answer's body to keep, by its status. Negative, or no function: the body is not read
    // and the exchange ends with the status.
    std::function<int64_t(int status)> bodyCap;
    // With a clock (milliseconds), the body must arrive within `readLimitMs` of the answer's head.
    std::function<int64_t()> clock;
    int64_t readLimitMs = 0;
};

struct HttpOutcome
{
    enum class Kind
    {
        none,     // no answer: refused, broken off, too slow or cancelled
        answered, // a status, and the body when it was read
        tooLarge  // the body, or its announced length, exceeded the cap; nothing of it is kept
    };

    Kind kind = Kind::none;
    int status = 0;
    juce::MemoryBlock body;
    // The answer's header lines after its status line, each ended by CR LF, as received (lines that are not
    // UTF-8 text are left out, and so is everything past `maxHttpHeaderBytes`).
    juce::String headers;
};

// More header text than any service of ours sends; the rest of a larger head is not kept.
constexpr int maxHttpHeaderBytes = 16384;

// The value of the first header line of that name (case-insensitive) in `headers`, trimmed; empty when there
// is none.
juce::String httpHeaderValue(const juce::String& headers, const juce::String& name);

// An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT" and the older forms) as seconds since 1970; nothing when
// the text is no date.
std::optional<int64_t> httpDateSeconds(const juce::String& text);

// The only HTTP client of the plug-in (libcurl). Blocks the calling thread for the whole exchange; safe to
// call from several threads at once.
HttpOutcome exchangeHttp(const HttpRequest& request, const HttpCancelled& cancelled);

} // namespace velto
