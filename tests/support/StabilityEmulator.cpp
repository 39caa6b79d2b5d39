/*
 * Emulates the generation service over real HTTP on a loopback port, with strict checks on
 * requests and synthesised audio as the result. The LoopbackServer hands a request to serve(),
 * which records it, takes at most one queued fault and, unless that fault replaces the answer,
 * lets route() produce it. A submission stores a Generation under a fresh id; polls with the same
 * key count it down and then receive a WAV made from its type, length and seed. The test's calls
 * and the server's handler share this state under `lock`, which is released before sound is
 * synthesised or an answer is written.
 */
#include "StabilityEmulator.h"

#include "TestWav.h"

#include <charconv>
#include <cmath>
#include <locale>
#include <optional>
#include <random>
#include <sstream>
#include <vector>

namespace velto::test
{

namespace
{

constexpr int maxBoundaryLength = 70;
constexpr int maxPromptLength = 10000;
constexpr int sampleRate = 44100;
// One below the largest uint32_t. A remainder modulo this value plus 1 therefore lies between 1
// and maxSeed, which submitGeneration() relies on when it chooses a seed.
constexpr uint32_t maxSeed = 4294967294u;
const char* const emulatorModel = "stable-audio-3";

// An unlisted status, which an injected fault may carry, still gets a phrase, so the status line
// keeps its usual three parts.
const char* reasonPhrase(int status)
{
    switch (status)
    {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 202:
        return "Accepted";
    case 302:
        return "Found";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 402:
        return "Payment Required";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 413:
        return "Content Too Large";
    case 422:
        return "Unprocessable Content";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

juce::MemoryBlock textBlock(const std::string& text)
{
    return juce::MemoryBlock(text.data(), text.size());
}

// Both texts go in unescaped, so a new message has to be free of quotes, backslashes and control
// characters to give valid JSON.
std::string jsonError(const char* name, const std::string& message)
{
    return std::string("{\"name\":\"") + name + "\",\"errors\":[\"" + message + "\"]}";
}

// Changes A to Z only, so the result does not depend on the locale and the bytes of UTF-8 text
// pass through.
std::string lowerCase(std::string text)
{
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    return text;
}

// A strict decimal in the classic locale ("7.5", "10"); nothing else.
bool parseDecimal(const std::string& text, double& value)
{
    // std::from_chars alone would also take a minus sign, an exponent as in "1e1" or the word
    // "inf"; the character filter rules these out.
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos || text.front() == '.' ||
        text.back() == '.')
        return false;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
    // Parsing "1.2.3" stops at the second point without an error, so the end position has to be
    // compared as well.
    return parsed.ec == std::errc() && parsed.ptr == text.data() + text.size();
}

// The fields of a multipart/form-data body written as "--boundary CRLF, one Content-Disposition line with a
// quoted name, an empty line, the value, CRLF" per field, closed by "--boundary--" and CRLF. Any other shape,
// and any repeated field, is refused.
bool parseMultipart(const std::string& body, const std::string& boundary,
                    std::map<std::string, std::string>& fields, std::string& problem)
{
    // On failure `problem` holds the reason, and `fields` may already hold the parts read before
    // it, so `fields` counts only after a true result.
    const auto delimiter = "--" + boundary;
    size_t pos = 0;
    if (body.compare(0, delimiter.size() + 2, delimiter + "\r\n") != 0)
    {
        problem = "the body does not start with the boundary";
        return false;
    }
    pos = delimiter.size() + 2;

    for (;;)
    {
        const auto headEnd = body.find("\r\n\r\n", pos);
        if (headEnd == std::string::npos)
        {
            problem = "a part has no header end";
            return false;
        }
        const auto head = body.substr(pos, headEnd - pos);
        const std::string prefix = "content-disposition: form-data; name=\"";
        // Only the prefix is compared without regard to case; the name keeps its own. The two
        // further characters are the least a name and its closing quote take, so an empty name
        // fails here.
        if (head.find("\r\n") != std::string::npos || lowerCase(head.substr(0, prefix.size())) != prefix ||
            head.size() < prefix.size() + 2 || head.back() != '"')
        {
            problem = "a part's header is not one form-data disposition";
            return false;
        }
        const auto name = head.substr(prefix.size(), head.size() - prefix.size() - 1);
        if (name.empty() || name.find('"') != std::string::npos)
        {
            problem = "a part has no usable name";
            return false;
        }

        const auto valueStart = headEnd + 4;
        // The CR LF before the delimiter belongs to the delimiter, so it is searched for along
        // with it and left out of the value. A value may hold line breaks of its own, and an empty
        // one gives valueEnd equal to valueStart.
        const auto valueEnd = body.find("\r\n" + delimiter, valueStart);
        if (valueEnd == std::string::npos)
        {
            problem = "a part is not closed by the boundary";
            return false;
        }
        // emplace() leaves an existing entry alone and reports false, which is how a repeated name
        // shows.
        if (!fields.emplace(name, body.substr(valueStart, valueEnd - valueStart)).second)
        {
            problem = "the field " + name + " is repeated";
            return false;
        }

        // Now just past the delimiter and at most at the body's end, so the comparisons below
        // cannot throw. CR LF here means another part follows.
        pos = valueEnd + 2 + delimiter.size();
        if (body.compare(pos, 2, "\r\n") == 0)
        {
            pos += 2;
            continue;
        }
        // Compares with all that is left of the body, so extra bytes after the closing CR LF are
        // refused.
        if (body.compare(pos, std::string::npos, "--\r\n") == 0)
            return true;
        problem = "the closing boundary is malformed";
        return false;
    }
}

} // namespace

//==============================================================================
juce::String RecordedRequest::header(const juce::String& name) const
{
    // The colon test is needed because upToFirstOccurrenceOf() returns the whole line when there
    // is no colon. The first match wins, and a missing header looks the same as one with an empty
    // value.
    for (const auto& line : juce::StringArray::fromLines(headers))
        if (line.upToFirstOccurrenceOf(":", false, false).trim().equalsIgnoreCase(name) &&
            line.containsChar(':'))
            return line.fromFirstOccurrenceOf(":", false, false).trim();
    return {};
}

EmulatorFault EmulatorFault::answer(int status, const juce::String& body)
{
    EmulatorFault fault;
    fault.status = status;
    fault.body = juce::MemoryBlock(body.toRawUTF8(), body.getNumBytesAsUTF8());
    return fault;
}

// Queues only the byte count; serve() builds the filler when the fault is used. Without an
// announced length, the closing of the connection is what ends the body for the client.
EmulatorFault EmulatorFault::sizedAnswer(int status, int64_t bytes, bool announceLength)
{
    EmulatorFault fault;
    fault.status = status;
    fault.fillerBytes = bytes;
    fault.announceLength = announceLength;
    return fault;
}

// The request is answered as usual after the delay, as long as the server is not stopped
// meanwhile.
EmulatorFault EmulatorFault::slow(int delayMs)
{
    EmulatorFault fault;
    fault.kind = Kind::Slow;
    fault.delayMs = delayMs;
    return fault;
}

// The request is still counted and recorded, but it is not routed, so a dropped submission creates
// no generation.
EmulatorFault EmulatorFault::drop()
{
    EmulatorFault fault;
    fault.kind = Kind::Drop;
    return fault;
}

// The request is routed and takes full effect: a truncated submission has stored its generation
// although the client gets only half of the answer.
EmulatorFault EmulatorFault::truncate()
{
    EmulatorFault fault;
    fault.kind = Kind::Truncate;
    return fault;
}

EmulatorFault EmulatorFault::redirect(const juce::String& location)
{
    EmulatorFault fault;
    fault.kind = Kind::Redirect;
    fault.status = 302;
    fault.location = location;
    return fault;
}

//==============================================================================
StabilityEmulator::StabilityEmulator() = default;

// Takes the server down before the members go, because its handler uses them through `this`.
StabilityEmulator::~StabilityEmulator()
{
    stop();
}

// An earlier server is stopped first, so the same port can be asked for again. Keys, credits,
// queued faults and generations are left alone and carry over a restart.
bool StabilityEmulator::start(int port)
{
    stop();

    LoopbackServer::Options options;
    options.port = port;
    options.readTimeoutMs = 2000; // a client that stalls must not hold the server for long
    // The server refuses such requests itself, without calling serve(), so they are not counted or
    // recorded and use up no fault.
    options.refuse = [](int status, const std::string& reason, LoopbackServer::Connection& connection)
    {
        Response response;
        response.status = status;
        response.body = textBlock(jsonError("bad_request", reason));
        send(connection, response, false);
    };
    auto started = std::make_unique<LoopbackServer>(
        [this](const LoopbackServer::Request& request, LoopbackServer::Connection& connection)
        { serve(request, connection); },
        std::move(options));
    if (started->port() == 0)
        return false;
    // The port is copied, so baseUrl() goes on naming it after stop().
    boundPort = started->port();
    server = std::move(started);
    return true;
}

void StabilityEmulator::stop()
{
    server.reset();
}

juce::String StabilityEmulator::baseUrl() const
{
    return "http://127.0.0.1:" + juce::String(boundPort);
}

void StabilityEmulator::addKey(const juce::String& key)
{
    const std::lock_guard<std::mutex> guard(lock);
    keys.insert(key.toStdString());
}

void StabilityEmulator::setCredits(double newCredits)
{
    const std::lock_guard<std::mutex> guard(lock);
    credits = newCredits;
}

// Each generation copies this count when it is submitted, so a change leaves those already
// accepted as they were.
void StabilityEmulator::setPendingPolls(int count)
{
    const std::lock_guard<std::mutex> guard(lock);
    pendingPolls = count;
}

// Faults are used in the order they were queued, one per request whatever its path, so a poll or
// balance request can take a fault meant for a submission.
void StabilityEmulator::injectFault(EmulatorFault fault)
{
    const std::lock_guard<std::mutex> guard(lock);
    faults.push_back(std::move(fault));
}

// Replaces any count still left. Only a submission that has passed the path, method, key and
// Accept checks uses one up, and an empty `retryAfter` leaves the header out.
void StabilityEmulator::rateLimitSubmissions(int count, const juce::String& retryAfter)
{
    const std::lock_guard<std::mutex> guard(lock);
    rateLimitsLeft = count;
    rateLimitRetryAfter = retryAfter;
}

int StabilityEmulator::rateLimitedCount() const
{
    const std::lock_guard<std::mutex> guard(lock);
    return rateLimited;
}

// Counts accepted submissions only; rejected and rate-limited ones show up in requestCount() but
// not here.
int StabilityEmulator::submissionCount() const
{
    const std::lock_guard<std::mutex> guard(lock);
    return submissions;
}

int StabilityEmulator::requestCount() const
{
    const std::lock_guard<std::mutex> guard(lock);
    return requests;
}

// Returns a copy, since the next request may replace `last` as soon as the lock is released.
RecordedRequest StabilityEmulator::lastRequest() const
{
    const std::lock_guard<std::mutex> guard(lock);
    return last;
}

juce::String StabilityEmulator::freshId()
{
    static const char* const digits = "0123456789abcdef";
    std::random_device device;
    std::string id;
    // Takes the low four bits of a random value per digit. A clash would overwrite a stored
    // generation, which 64 digits make practically impossible.
    for (int i = 0; i < 64; ++i)
        id.push_back(digits[device() & 15u]);
    return id;
}

//==============================================================================
void StabilityEmulator::send(LoopbackServer::Connection& connection, const Response& response, bool truncate)
{
    std::ostringstream head;
    // A global locale with digit grouping could otherwise write a length of 48000 as "48,000".
    head.imbue(std::locale::classic());
    head << "HTTP/1.1 " << response.status << ' ' << reasonPhrase(response.status) << "\r\n"
         << "Content-Type: " << response.contentType << "\r\n"
         << "Connection: close\r\n";
    if (!response.location.empty())
        head << "Location: " << response.location << "\r\n";
    // Inserted as they are, so these have to be empty or whole lines that end in CR LF.
    head << response.headers;
    if (response.announceLength)
        head << "Content-Length: " << response.body.getSize() << "\r\n";
    head << "\r\n";
    // A Content-Length in the head was taken from the whole body, so a truncated answer of 1000
    // bytes announces 1000 and stops after 500.
    if (connection.write(head.str()))
        connection.write(response.body.getData(),
                         truncate ? response.body.getSize() / 2 : response.body.getSize());
}

void StabilityEmulator::serve(const LoopbackServer::Request& received, LoopbackServer::Connection& connection)
{
    RecordedRequest request;
    request.method = received.method;
    request.target = received.target;
    // Each header line as received, its CR LF included.
    const auto lines = received.headers.empty() ? std::string() : received.headers + "\r\n";
    request.headers = juce::String::fromUTF8(lines.data(), (int)lines.size());
    request.body = textBlock(received.body);

    // The fault is taken out under the lock but acted on after its release, so a slow one does not
    // block the test's own calls while it waits.
    std::optional<EmulatorFault> fault;
    {
        const std::lock_guard<std::mutex> guard(lock);
        ++requests;
        last = request;
        if (!faults.empty())
        {
            fault = std::move(faults.front());
            faults.pop_front();
        }
    }

    if (fault && fault->kind == EmulatorFault::Kind::Drop)
        return;
    if (fault && fault->kind == EmulatorFault::Kind::Slow && !connection.hold(fault->delayMs))
        return;

    Response response;
    if (fault && fault->kind == EmulatorFault::Kind::Answer)
    {
        response.status = fault->status;
        response.announceLength = fault->announceLength;
        // A negative count marks a fault that brings its own body; 0 is a valid size and gives an
        // empty one.
        if (fault->fillerBytes >= 0)
        {
            response.contentType = "application/octet-stream";
            response.body.setSize((size_t)fault->fillerBytes);
            response.body.fillWith('x');
        }
        else
            response.body = fault->body;
    }
    else if (fault && fault->kind == EmulatorFault::Kind::Redirect)
    {
        response.status = 302;
        response.location = fault->location.toStdString();
        response.body = textBlock("{}");
    }
    else
        response = route(request);

    // Slow and Truncate faults arrive here with the response route() made, and only Truncate
    // changes how it is sent.
    send(connection, response, fault && fault->kind == EmulatorFault::Kind::Truncate);
}

// The first failed check decides the answer: 404 for the path, 405 for the method, 401 for the
// key, then, for submissions and polls, 400 for the Accept header. An unknown path is thus a 404
// even without a key.
StabilityEmulator::Response StabilityEmulator::route(const RecordedRequest& request)
{
    const auto target = request.target.toStdString();
    const std::string resultsPrefix = "/v2beta/audio/results/";
    const bool isSubmission = target == "/v2beta/audio/stable-audio/text-to-audio";
    const bool isResult = target.compare(0, resultsPrefix.size(), resultsPrefix) == 0;
    // The target includes any query, so "/v1/user/balance?x=1" matches none of these.
    const bool known =
        target == "/v1/user/account" || target == "/v1/user/balance" || isSubmission || isResult;

    Response response;
    if (!known)
    {
        response.status = 404;
        response.body = textBlock(jsonError("not_found", "no such resource"));
        return response;
    }
    if (request.method != (isSubmission ? "POST" : "GET"))
    {
        response.status = 405;
        response.body = textBlock(jsonError("method_not_allowed", "method not allowed"));
        return response;
    }

    const auto authorization = request.header("Authorization").toStdString();
    const std::string bearer = "Bearer ";
    // Another scheme, or "bearer" in lower case, leaves the key empty, which is then looked up
    // like any other.
    const auto key = authorization.compare(0, bearer.size(), bearer) == 0
                         ? authorization.substr(bearer.size())
                         : std::string();
    {
        const std::lock_guard<std::mutex> guard(lock);
        if (keys.count(key) == 0)
        {
            response.status = 401;
            response.body = textBlock(jsonError("unauthorized", "missing or invalid API key"));
            return response;
        }
    }

    if (target == "/v1/user/account")
    {
        response.body =
            textBlock(R"({"id":"user-emulated","email":"producer@example.com","organizations":[]})");
        return response;
    }
    if (target == "/v1/user/balance")
    {
        std::ostringstream text;
        text.imbue(std::locale::classic());
        // Seventeen significant digits let any double be read back exactly; 0.1 is written as
        // 0.10000000000000001.
        text.precision(17);
        {
            const std::lock_guard<std::mutex> guard(lock);
            text << "{\"credits\":" << credits << "}";
        }
        response.body = textBlock(text.str());
        return response;
    }
    if (!request.header("Accept").equalsIgnoreCase("audio/*"))
    {
        response.status = 400;
        response.body = textBlock(jsonError("bad_request", "accept must be audio/*"));
        return response;
    }
    // Polls leave here, so the rate limit below applies to submissions only.
    if (!isSubmission)
        return pollGeneration(target.substr(resultsPrefix.size()), key);

    {
        const std::lock_guard<std::mutex> guard(lock);
        if (rateLimitsLeft > 0)
        {
            --rateLimitsLeft;
            ++rateLimited;
            response.status = 429;
            if (rateLimitRetryAfter.isNotEmpty())
                response.headers = "Retry-After: " + rateLimitRetryAfter.toStdString() + "\r\n";
            response.body = textBlock(jsonError("rate_limit_exceeded", "too many requests"));
            return response;
        }
    }
    return submitGeneration(request, key);
}

// Checks the whole request before it touches shared state, so a rejected submission stores nothing
// and does not count.
StabilityEmulator::Response StabilityEmulator::submitGeneration(const RecordedRequest& request,
                                                                const std::string& key)
{
    Response response;
    const auto reject = [&](const std::string& message)
    {
        response.status = 400;
        response.body = textBlock(jsonError("bad_request", message));
        return response;
    };

    const auto contentType = request.header("Content-Type").toStdString();
    const std::string multipart = "multipart/form-data; boundary=";
    if (contentType.compare(0, multipart.size(), multipart) != 0)
        return reject("content-type must be multipart/form-data with a boundary");
    const auto boundary = contentType.substr(multipart.size());
    // The rest of the header is taken as the boundary, so a quoted one or a further parameter
    // after a semicolon is refused here.
    if (boundary.empty() || (int)boundary.size() > maxBoundaryLength ||
        boundary.find_first_of(" \t\r\n\";") != std::string::npos)
        return reject("the boundary is missing or malformed");

    std::map<std::string, std::string> fields;
    std::string problem;
    const std::string body(static_cast<const char*>(request.body.getData()), request.body.getSize());
    if (!parseMultipart(body, boundary, fields, problem))
        return reject(problem);

    for (const auto* name : {"model", "prompt", "duration", "output_format"})
        if (fields.count(name) == 0)
            return reject(std::string("the field ") + name + " is missing");
    // The four required names are known to be present, so the count alone reveals a stray field:
    // four without a seed, five with one.
    if (fields.size() != (fields.count("seed") != 0 ? 5u : 4u))
        return reject("unexpected fields");
    if (fields["model"] != emulatorModel)
        return reject("model: unknown model");
    if (fields["output_format"] != "wav")
        return reject("output_format: must be wav");

    double seconds = 0.0;
    // Both ends are allowed: "1" and "30" pass, "30.1" does not.
    if (!parseDecimal(fields["duration"], seconds) || seconds < 1.0 || seconds > 30.0)
        return reject("duration: must be a number from 1 to 30");

    // The service's range; 0, like no seed at all, leaves the choice to the service.
    uint32_t seed = 0;
    if (const auto found = fields.find("seed"); found != fields.end())
    {
        const auto& text = found->second;
        // 4294967295 fits in uint32_t and parses, so only the comparison with maxSeed refuses it;
        // 4294967296 already fails as out of range. A minus sign fails because the type is
        // unsigned.
        const auto parsed = std::from_chars(text.data(), text.data() + text.size(), seed);
        if (text.empty() || parsed.ec != std::errc() || parsed.ptr != text.data() + text.size() ||
            seed > maxSeed)
            return reject("seed: must be an integer from 0 to 4294967294");
    }

    const auto& promptBytes = fields["prompt"];
    // A null byte is looked for separately because a juce::String ends at one, and the rest of the
    // prompt would be lost unnoticed.
    if (!juce::CharPointer_UTF8::isValidString(promptBytes.data(), (int)promptBytes.size()) ||
        promptBytes.find('\0') != std::string::npos)
        return reject("prompt: not UTF-8 text");
    const auto prompt = juce::String::fromUTF8(promptBytes.data(), (int)promptBytes.size());
    // length() counts characters and not bytes, so an accented letter that takes two bytes uses up
    // one of the 10000.
    if (prompt.trim().isEmpty() || prompt.length() > maxPromptLength)
        return reject("prompt: must hold 1 to 10000 characters");

    // The plug-in names the track type at the start of the prompt; it shapes the synthesised sound.
    auto type = TrackType::Instrument;
    for (const auto candidate : {TrackType::Instrument, TrackType::Music, TrackType::SFX})
        if (prompt.startsWith("TrackType: " + trackTypeName(candidate) + ", "))
            type = candidate;

    const auto id = freshId().toStdString();
    {
        const std::lock_guard<std::mutex> guard(lock);
        // Raised before the seed is derived from it. The first submission without a seed gets
        // 2654435761 % 4294967294 + 1 = 2654435762, the second 1013904229; the product needs 64
        // bits.
        ++submissions;
        Generation generation;
        generation.key = key;
        generation.seconds = seconds;
        generation.type = type;
        generation.pollsLeft = pendingPolls;
        // A seed of its own for each submission that names none, spread over the whole range, never 0.
        generation.seed = seed != 0 ? seed : (uint32_t)((uint64_t)submissions * 2654435761u % maxSeed) + 1;
        generations[id] = generation;
    }

    response.status = 202;
    response.body = textBlock("{\"id\":\"" + id + "\"}");
    return response;
}

StabilityEmulator::Response StabilityEmulator::pollGeneration(const std::string& id, const std::string& key)
{
    Response response;
    Generation generation;
    {
        const std::lock_guard<std::mutex> guard(lock);
        const auto found = generations.find(id);
        // Another key's generation gets the same answer as an unknown id.
        if (found == generations.end() || found->second.key != key)
        {
            response.status = 404;
            response.body = textBlock(jsonError("not_found", "generation not found"));
            return response;
        }
        // With two pending polls, the first two get 202 and the third the WAV. The entry stays in
        // the map, so later polls get the sound again.
        if (found->second.pollsLeft > 0)
        {
            --found->second.pollsLeft;
            response.status = 202;
            response.body = textBlock("{\"id\":\"" + id + "\",\"status\":\"in-progress\"}");
            return response;
        }
        generation = found->second;
    }

    response.contentType = "audio/wav";
    response.headers = "seed: " + std::to_string(generation.seed) + "\r\n";
    response.body = synthesise(generation.type, generation.seconds, generation.seed);
    return response;
}

// Depends on its arguments alone, so repeated polls of one generation yield the same samples.
juce::MemoryBlock StabilityEmulator::synthesise(TrackType type, double seconds, uint32_t seed)
{
    // The limits apply before the conversion: 7.5 seconds give 330750 frames, and the lower bound
    // keeps at least 441.
    const auto frames = (size_t)std::lround(juce::jlimit(0.01, 30.0, seconds) * sampleRate);
    std::vector<float> samples(frames);
    const auto twoPi = juce::MathConstants<double>::twoPi;

    // The xorshift steps below would turn 0 into 0 for ever, so a seed of 0 is replaced by 1 and
    // sounds the same as it.
    uint32_t noise = seed == 0 ? 1u : seed;
    const auto nextNoise = [&noise]
    {
        noise ^= noise << 13;
        noise ^= noise >> 17;
        noise ^= noise << 5;
        // Maps the 32-bit state to the range from -1 to 1; 2147483648, for instance, becomes 0.
        return (float)noise / 4294967296.0f * 2.0f - 1.0f;
    };
    // Up to half a semitone either way, drawn from the seed's first noise value, so that neighbouring seeds
    // tune apart too.
    const auto tuning = std::pow(2.0, (double)nextNoise() / 24.0);

    for (size_t i = 0; i < frames; ++i)
    {
        const auto t = (double)i / sampleRate;
        // A 5 ms fade-in avoids a click at the start: the gain is 0 at frame 0 and 1 from frame
        // 221 on.
        const auto attack = juce::jmin(1.0, t / 0.005);
        double value = 0.0;
        switch (type)
        {
        case TrackType::Instrument: // a plucked A3 with two overtones
            // The weights add up to 1.75, so with the factor 0.4 the peak stays within 0.7 and
            // needs no clipping. The highest tuning, about 1.029, moves 220 Hz to about 226.4 Hz.
            value = (std::sin(twoPi * 220.0 * tuning * t) + 0.5 * std::sin(twoPi * 440.0 * tuning * t) +
                     0.25 * std::sin(twoPi * 660.0 * tuning * t)) *
                    std::exp(-3.0 * t) * 0.4;
            break;
        case TrackType::Music: // a C major arpeggio, a quarter second per note, over a bass C
        {
            static const double notes[] = {261.63, 329.63, 392.0, 523.25};
            // At 1.1 seconds the step is 4, which wraps to the first note, 0.1 seconds into its
            // decay.
            const auto step = (size_t)(t / 0.25);
            const auto inNote = t - (double)step * 0.25;
            value = 0.3 * std::sin(twoPi * notes[step % 4] * tuning * t) * std::exp(-6.0 * inNote) +
                    0.2 * std::sin(twoPi * 65.41 * tuning * t);
            break;
        }
        case TrackType::SFX: // a decaying noise burst
            // Draws a fresh value per frame; the tuning plays no part here, and the seed shows
            // through the noise itself.
            value = 0.5 * nextNoise() * std::exp(-4.0 * t);
            break;
        }
        samples[i] = (float)(value * attack);
    }
    return wavBytes({samples}, sampleRate, WavFormat::Pcm16);
}

} // namespace velto::test
