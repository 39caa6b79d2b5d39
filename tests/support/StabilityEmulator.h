#pragma once

#include "LoopbackServer.h"
#include "model/Kit.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace velto::test
{

// One request as it arrived on the wire.
struct RecordedRequest
{
    juce::String method;
    juce::String target;    // path and query exactly as sent
    juce::String headers;   // the header lines after the request line, each ended by CR LF, as received
    juce::MemoryBlock body; // the body bytes as received

    // The value of the first header of that name (case-insensitive), trimmed; empty when absent.
    juce::String header(const juce::String& name) const;
};

// A deviation from the normal answer, taken by the next request that arrives.
struct EmulatorFault
{
    enum class Kind
    {
        Answer,   // this status and body instead of the normal answer
        Slow,     // the normal answer, sent only after `delayMs`
        Drop,     // the connection closes without any answer
        Truncate, // the normal answer's header promises the whole body; the connection closes half way
        Redirect  // 302 to `location`
    };

    Kind kind = Kind::Answer;
    int status = 200;
    juce::MemoryBlock body;
    int64_t fillerBytes = -1;   // when >= 0: a body of this many filler bytes in place of `body`
    bool announceLength = true; // false: no Content-Length; the body ends when the connection closes
    int delayMs = 0;
    juce::String location;

    static EmulatorFault answer(int status, const juce::String& body = {});
    static EmulatorFault sizedAnswer(int status, int64_t bytes, bool announceLength = true);
    static EmulatorFault slow(int delayMs);
    static EmulatorFault drop();
    static EmulatorFault truncate();
    static EmulatorFault redirect(const juce::String& location);
};

// A local stand-in for the Stability service's four exchanges, served by a LoopbackServer: one connection at
// a time, each closed after its answer. Requests the loopback server refuses get this service's JSON error.
//
//   StabilityEmulator emulator;
//   emulator.addKey ("test-key");
//   ASSERT_TRUE (emulator.start());          // a free port; emulator.baseUrl() is "http://127.0.0.1:<port>"
//   emulator.setPendingPolls (2);            // each new generation answers 202 twice before its WAV
//   emulator.injectFault (EmulatorFault::answer (500));   // the next request gets a 500
//
// The bearer key must be one of the keys given (else 401). The account and balance requests answer 200. A
// submission's multipart body is checked strictly (boundary, exactly the four fields and an optional "seed"
// from 0 to 4294967294, their values; else 400) and answered 202 with a fresh 64-hex-digit id. A result poll
// answers 202 while polls remain, then 200 with a WAV of the requested duration whose sound follows the track
// type and the seed, and a "seed" header naming it (seed 0 or none: one picked per submission); 404 for an
// unknown id or another key.
//
//   emulator.rateLimitSubmissions (2, "7");  // the next two submissions answer 429 with "Retry-After: 7"
class StabilityEmulator
{
public:
    StabilityEmulator();
    ~StabilityEmulator();

    StabilityEmulator(const StabilityEmulator&) = delete;
    StabilityEmulator& operator=(const StabilityEmulator&) = delete;

    // Listens on 127.0.0.1:port (0 picks a free port). False when the port cannot be bound.
    bool start(int port = 0);
    void stop();

    int port() const { return boundPort; }
    juce::String baseUrl() const;

    void addKey(const juce::String& key);
    void setCredits(double credits);
    void setPendingPolls(int count);       // 202 answers each generation submitted from now on gives first
    void injectFault(EmulatorFault fault); // queued; each request takes the oldest one
    // The next `count` submissions from a known key answer 429, with this Retry-After value (none when
    // empty).
    void rateLimitSubmissions(int count, const juce::String& retryAfter = {});

    int submissionCount() const;  // submissions answered 202
    int rateLimitedCount() const; // submissions answered 429
    int requestCount() const;     // every request received in full
    RecordedRequest lastRequest() const;

    // The WAV a finished generation delivers: 44,100 Hz mono 16-bit, a plucked tone (Instrument), a chord
    // arpeggio over a bass (Music) or a decaying noise burst (SFX); the seed tunes the tones and draws the
    // noise, so each seed sounds its own and the same seed sounds the same.
    static juce::MemoryBlock synthesise(TrackType type, double seconds, uint32_t seed = 1);

private:
    struct Response
    {
        int status = 200;
        std::string contentType = "application/json";
        juce::MemoryBlock body;
        bool announceLength = true;
        std::string location;
        std::string headers; // further header lines, each ended by CR LF
    };

    struct Generation
    {
        std::string key;
        double seconds = 2.0;
        TrackType type = TrackType::Instrument;
        int pollsLeft = 0;
        uint32_t seed = 1;
    };

    static void send(LoopbackServer::Connection& connection, const Response& response, bool truncate);
    void serve(const LoopbackServer::Request& received, LoopbackServer::Connection& connection);
    Response route(const RecordedRequest& request);
    Response submitGeneration(const RecordedRequest& request, const std::string& key);
    Response pollGeneration(const std::string& id, const std::string& key);
    juce::String freshId();

    int boundPort = 0;

    mutable std::mutex lock;
    std::set<std::string> keys;
    double credits = 25.5;
    int pendingPolls = 0;
    std::deque<EmulatorFault> faults;
    int rateLimitsLeft = 0;
    juce::String rateLimitRetryAfter;
    int rateLimited = 0;
    std::map<std::string, Generation> generations;
    int submissions = 0;
    int requests = 0;
    RecordedRequest last;

    // Last, so that it stops before the state its handler uses goes.
    std::unique_ptr<LoopbackServer> server;
};

} // namespace velto::test
