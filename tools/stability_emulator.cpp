// Runs the local Stability stand-in on 127.0.0.1 until interrupted, for manual runs of the Standalone app
// built with -DVELTO_STABILITY_BASE_URL=http://127.0.0.1:<port>.
#include "StabilityEmulator.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>

namespace
{

// Returns 2 so that main can write `return usage()` for a bad command line; a failure to listen
// exits with 1 instead.
int usage()
{
    std::fprintf(stderr,
                 "usage: stability-emulator [--port N] --key KEY [--key KEY ...] [--polls N] [--credits X]\n"
                 "                          [--rate-limit N [--retry-after S]]\n"
                 "  --port         port on 127.0.0.1 (default 0: any free port)\n"
                 "  --key          an API key the emulator accepts (repeatable)\n"
                 "  --polls        202 answers per generation before its sample (default 2)\n"
                 "  --credits      credit balance reported (default 25.5)\n"
                 "  --rate-limit   the first N submissions answer 429 (default 0)\n"
                 "  --retry-after  the Retry-After seconds those answers carry (default: none)\n");
    return 2;
}

// Accepts text only when all of it is one decimal number within low to high, both ends included.
// On failure `value` is left untouched.
bool parseInt(const char* text, int low, int high, int& value)
{
    char* end = nullptr;
    const auto parsed = std::strtol(text, &end, 10);
    // `end == text` catches text without digits, and `*end != 0` catches leftovers: "80x" parses
    // as 80 but stops at the x. The range is checked on the long before the cast, so a huge number
    // is refused instead of being cut down to an int.
    if (end == text || *end != 0 || parsed < low || parsed > high)
        return false;
    value = (int)parsed;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    velto::test::StabilityEmulator emulator;
    int port = 0;
    int polls = 2;
    int keyCount = 0;
    int rateLimits = 0;
    // -1 marks the option as left out; parseInt takes 0 and up here, so an explicit 0 stays
    // distinct.
    int retryAfter = -1;

    for (int i = 1; i < argc; ++i)
    {
        // An option given last without its value matches no branch below and ends in usage().
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--port") == 0 && hasValue)
        {
            // `++i` consumes the value, so the loop does not read it as an option.
            if (!parseInt(argv[++i], 0, 65535, port))
                return usage();
        }
        else if (std::strcmp(argv[i], "--polls") == 0 && hasValue)
        {
            if (!parseInt(argv[++i], 0, 1000000, polls))
                return usage();
        }
        else if (std::strcmp(argv[i], "--rate-limit") == 0 && hasValue)
        {
            if (!parseInt(argv[++i], 0, 1000000, rateLimits))
                return usage();
        }
        else if (std::strcmp(argv[i], "--retry-after") == 0 && hasValue)
        {
            if (!parseInt(argv[++i], 0, 1000000, retryAfter))
                return usage();
        }
        else if (std::strcmp(argv[i], "--key") == 0 && hasValue)
        {
            emulator.addKey(juce::String::fromUTF8(argv[++i]));
            ++keyCount;
        }
        else if (std::strcmp(argv[i], "--credits") == 0 && hasValue)
        {
            const auto credits = juce::String(argv[++i]).getDoubleValue();
            emulator.setCredits(credits);
        }
        else
            return usage();
    }
    // Checked after the loop, since --key may stand anywhere among the options.
    if (keyCount == 0)
        return usage();
    emulator.setPendingPolls(polls);
    emulator.rateLimitSubmissions(rateLimits, retryAfter >= 0 ? juce::String(retryAfter) : juce::String());

    // Blocked before the server thread starts, so only sigwait below sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // A new thread inherits its creator's signal mask, so threads started from here on block both
    // signals too. Unblocked, SIGINT would by default end the process before stop() and the final
    // counts.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    if (!emulator.start(port))
    {
        std::fprintf(stderr, "stability-emulator: cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }

    // The keys are secrets even here: only their number is shown.
    std::printf("Stability emulator listening on %s (%d key%s accepted). Press Ctrl+C to stop.\n",
                emulator.baseUrl().toRawUTF8(), keyCount, keyCount == 1 ? "" : "s");
    // Into a pipe or file stdout is fully buffered, so without the flush a waiting script would
    // not see the line while sigwait blocks.
    std::fflush(stdout);

    int received = 0;
    // A signal that arrived since the mask was set is still pending and returns at once. Either
    // signal leads to the same shutdown.
    sigwait(&stopSignals, &received);
    emulator.stop();
    std::printf("Stopped after %d requests and %d submissions.\n", emulator.requestCount(),
                emulator.submissionCount());
    return 0;
}
