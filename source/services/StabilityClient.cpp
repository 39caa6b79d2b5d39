/*
 * Runs the exchanges with the Stability web API: checking a key, reading the credit balance,
 * submitting a generation and looking at its result. Each operation checks its arguments first,
 * passes path, headers and body to the transport, then turns status and body into a juce::Result,
 * with unexpected statuses worded by statusError. A generation takes two steps: submit yields an
 * id, and the caller hands that id to poll, again and again, until the sample is there. The
 * shorter overloads of submit and poll wrap the fuller ones. Nothing is remembered between calls
 * except the transport.
 */
#include "services/StabilityClient.h"

#include "BuildSettings.h"
#include "services/JsonReader.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <locale>
#include <optional>
#include <sstream>
#include <string>

namespace velto
{

namespace
{

// The leading CR LF ends the Authorization line that commonHeaders leaves open, and the trailing
// one lets callers append more header lines directly.
const char* const commonHeaderTail =
    "\r\nstability-client-id: velto-pads\r\nstability-client-version: 0.1.0\r\n";
const char* const hexDigits = "0123456789abcdefABCDEF";

// The key goes into the header text as it is, so callers must have run validKey first: its
// alphabet has no space, CR or LF that could break the line.
juce::String commonHeaders(const juce::String& key)
{
    return "Authorization: Bearer " + key + commonHeaderTail;
}

// poll appends the id to the URL path, so exactly 64 hex digits of either case pass and no '/',
// '?' or '%' can reach the path.
bool validGenerationId(const juce::String& id)
{
    return id.length() == StabilityClient::generationIdLength && id.containsOnly(hexDigits);
}

// validateSubmission measures this whole string, not the prompt alone, so the label and track type
// count towards the 10,000 characters.
juce::String fullPrompt(const Pad& pad)
{
    return "TrackType: " + trackTypeName(pad.trackType) + ", " + pad.prompt;
}

// Six significant digits in the classic locale, whatever locale the host process runs in.
juce::String formatDuration(double seconds)
{
    std::ostringstream text;
    text.imbue(std::locale::classic());
    // The default notation also drops trailing zeros: 10.0 gives "10", 2.5 gives "2.5" and
    // 12.3456789 gives "12.3457".
    text.precision(6);
    text << seconds;
    return juce::String(text.str());
}

// The service's answers are small objects, read strictly; only members of the top-level object are used. A
// member named by the empty string is checked and left out, so it never costs an answer its other members.
constexpr int maxAnswerDepth = 32;

std::optional<juce::var> readAnswer(const juce::MemoryBlock& body)
{
    auto answer = parseJson(static_cast<const char*>(body.getData()), body.getSize(), maxAnswerDepth,
                            EmptyNames::dropped);
    // A lone number or an array is valid JSON too, but has no members to look up by name.
    if (!answer || answer->getDynamicObject() == nullptr)
        return std::nullopt;
    return answer;
}

// juce::var also converts strings and booleans to double, so without this test a balance of "12"
// or true would pass as a number.
bool isNumber(const juce::var& value)
{
    return value.isInt() || value.isInt64() || value.isDouble();
}

} // namespace

//==============================================================================
StabilityClient::StabilityClient(HttpTransport transportToUse) : transport(std::move(transportToUse))
{
    if (!transport)
        transport = &StabilityClient::request;
}

HttpResponse StabilityClient::request(const juce::String& path, const juce::String& method,
                                      const juce::String& headers, const juce::MemoryBlock& body,
                                      const HttpCancelled& cancelled)
{
    return requestWithBase(VELTO_STABILITY_BASE_URL, path, method, headers, body, cancelled);
}

HttpResponse StabilityClient::requestWithBase(const juce::String& baseUrl, const juce::String& path,
                                              const juce::String& method, const juce::String& headers,
                                              const juce::MemoryBlock& body, const HttpCancelled& cancelled)
{
    HttpRequest request;
    request.url = baseUrl + path;
    request.method = method;
    request.headers = headers;
    request.body = body;
    request.timeoutMs = connectionTimeoutMs;
    // Only a finished result carries a sample.
    const bool results = path.startsWith(resultsPathPrefix);
    // The cap depends on the status because the results path also answers with 202 or an error,
    // whose bodies are small: 16 MiB for a finished sample, 64 KiB for everything else.
    request.bodyCap = [results](int status)
    { return results && status == 200 ? sampleResponseCap : generalResponseCap; };

    auto outcome = exchangeHttp(request, cancelled);
    // A body over its cap is reported as 413, whatever status the service sent. Any outcome other
    // than tooLarge and answered leaves the status at 0, which statusError words as a lost
    // connection or an unconfirmed submission.
    HttpResponse response;
    if (outcome.kind == HttpOutcome::Kind::tooLarge)
        response.status = 413;
    else if (outcome.kind == HttpOutcome::Kind::answered)
    {
        response.status = (int32_t)outcome.status;
        response.body = std::move(outcome.body);
        response.headers = std::move(outcome.headers);
    }
    return response;
}

// containsOnly is true for an empty string, hence the separate test for emptiness.
bool StabilityClient::validKey(const juce::String& key)
{
    return key.isNotEmpty() && key.length() <= maxKeyLength && key.containsOnly(keyAlphabet);
}

// `submission` changes only the default text: after a POST without a clear answer the job may have
// started, so the user is warned of a charge, while a GET can simply be repeated.
juce::String StabilityClient::statusError(int status, bool submission)
{
    switch (status)
    {
    case 400:
    case 422:
        return "Stability rejected these generation settings.";
    case 401:
        return "The Stability API key is invalid or has been revoked.";
    case 402:
        return "Your Stability account needs more credits.";
    case 403:
        return "Stability declined this request. Check your account access or revise the prompt.";
    case 404:
        return "The generation is unavailable or expired. Check that you are using the same API key.";
    case 413:
        return "The response exceeded the supported sample size.";
    case 429:
        return "Stability is busy. Wait before trying again.";
    // Takes in 0 (no answer), server errors and other unlisted codes. A submission answered with
    // 200 lands here as well, since submit accepts only 202.
    default:
        return submission ? "Submission could not be confirmed. It may still be charged; no automatic retry "
                            "was made."
                          : "Could not reach Stability. Check your connection and try again.";
    }
}

// The 64-bit parameter lets values outside the range arrive intact: -1 is refused, and so is
// 4294967295, although it would fit in 32 unsigned bits.
juce::Result StabilityClient::validateSeed(int64_t seed)
{
    if (seed < 0 || seed > maxSeed)
        return juce::Result::fail("The seed must be from 0 to 4,294,967,294 (0 lets Stability choose one).");
    return juce::Result::ok();
}

// Reads plain digits as a wait and anything else as a date. "120" gives 120 and "0" is raised to
// 1; a date 30 seconds ahead gives 30, and one already past gives a negative difference, also
// raised to 1.
std::optional<int> StabilityClient::retryAfterSeconds(const juce::String& value, int64_t nowSeconds)
{
    const auto text = value.trim();
    int64_t seconds = 0;
    if (text.isNotEmpty() && text.containsOnly("0123456789"))
    {
        // Digits past any sane wait are simply the longest wait.
        const auto digits = text.toStdString();
        // On overflow from_chars leaves `seconds` at 0, which the clamp would turn into the
        // shortest wait, so the longest is set explicitly.
        if (std::from_chars(digits.data(), digits.data() + digits.size(), seconds).ec != std::errc())
            seconds = maxRetryAfterSeconds;
    }
    else if (const auto date = httpDateSeconds(text))
        seconds = *date - nowSeconds;
    else
        return std::nullopt;
    // Clamped while still 64 bits wide, so the cast to int cannot cut anything off.
    return (int)juce::jlimit<int64_t>(minRetryAfterSeconds, maxRetryAfterSeconds, seconds);
}

std::optional<uint32_t> StabilityClient::seedFromHeader(const juce::String& value)
{
    const auto text = value.trim().toStdString();
    uint32_t seed = 0;
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    // from_chars reports overflow instead of wrapping: "4294967295" is read, "4294967296" gives
    // nothing.
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), seed);
    if (parsed.ec != std::errc() || parsed.ptr != text.data() + text.size())
        return std::nullopt;
    return seed;
}

juce::Result StabilityClient::validateKey(const juce::String& key, const HttpCancelled& cancelled) const
{
    if (!validKey(key))
        return juce::Result::fail("Enter a valid Stability API key.");

    // The status alone decides; the account data in the body is not read.
    const auto response = transport(accountPath, "GET", commonHeaders(key), {}, cancelled);
    if (response.status != 200)
        return juce::Result::fail(statusError(response.status, false));
    return juce::Result::ok();
}

juce::Result StabilityClient::getCreditBalance(const juce::String& key, double& credits,
                                               const HttpCancelled& cancelled) const
{
    if (!validKey(key))
        return juce::Result::fail("Connect your Stability API key first.");

    const auto response = transport(balancePath, "GET", commonHeaders(key), {}, cancelled);
    if (response.status != 200)
        return juce::Result::fail(statusError(response.status, false));

    const auto answer = readAnswer(response.body);
    const auto value = answer ? (*answer)["credits"] : juce::var();
    // NaN stands for a missing or non-numeric member, so the one test below refuses an unreadable
    // answer, a wrong type and a negative balance alike.
    const double number = isNumber(value) ? (double)value : std::numeric_limits<double>::quiet_NaN();
    if (!std::isfinite(number) || number < 0.0)
        return juce::Result::fail("Stability returned an invalid credit balance.");

    credits = number + 0.0; // -0 reads as 0
    return juce::Result::ok();
}

// The order of the checks decides which message the user sees when several things are wrong. A
// prompt of blanks only is refused, but an accepted one is sent untrimmed.
juce::Result StabilityClient::validateSubmission(const juce::String& key, const Pad& pad)
{
    if (auto settings = validateSettings(pad); settings.failed())
        return settings;
    if (!validKey(key))
        return juce::Result::fail("Connect your Stability API key first.");
    if (pad.prompt.trim().isEmpty())
        return juce::Result::fail("Enter a prompt for this sample.");
    if (fullPrompt(pad).length() > maxFullPromptLength)
        return juce::Result::fail("The prompt including the track type exceeds 10,000 characters. Shorten "
                                  "the prompt and try again.");
    return juce::Result::ok();
}

juce::Result StabilityClient::submit(const juce::String& key, const Pad& pad, juce::String& generationId,
                                     const HttpCancelled& cancelled) const
{
    Submission submission;
    // The outcome and the retry wait stay in the local `submission`; a caller that wants to wait
    // and resend needs the fuller overload.
    auto result = submit(key, pad, 0, submission, cancelled);
    if (result.wasOk())
        generationId = submission.generationId;
    return result;
}

juce::Result StabilityClient::submit(const juce::String& key, const Pad& pad, int64_t seed,
                                     Submission& submission, const HttpCancelled& cancelled) const
{
    // The reset leaves the outcome at failed, so the early returns below need not set it.
    submission = {};
    if (auto valid = validateSubmission(key, pad); valid.failed())
        return valid;
    if (auto valid = validateSeed(seed); valid.failed())
        return valid;

    // Fresh per submission, so no prompt text can collide with it by accident.
    const auto boundary = "VeltoPads" + juce::Uuid().toString();

    juce::MemoryOutputStream body;
    // Appends one form part. The boundary is written here with two leading dashes, but stands
    // without them in the Content-Type header.
    const auto writeField = [&](const char* name, const juce::String& value)
    {
        body << "--" << boundary << "\r\n"
             << "Content-Disposition: form-data; name=\"" << name << "\"\r\n"
             << "\r\n"
             << value << "\r\n"; // the value's UTF-8 bytes, no terminator
    };
    writeField("model", model);
    writeField("prompt", fullPrompt(pad));
    writeField("duration", formatDuration(pad.seconds));
    // The service's own default, 0, is a seed of its choosing: a form without the field asks the same.
    if (seed != 0)
        writeField("seed", juce::String(seed));
    writeField("output_format", outputFormat);
    // The two dashes after the boundary mark the end of the form; without them the last part would
    // not be closed.
    body << "--" << boundary << "--\r\n";

    const auto headers = commonHeaders(key) +
                         "Accept: audio/*\r\nContent-Type: multipart/form-data; boundary=" + boundary +
                         "\r\n";
    const auto response = transport(submitPath, "POST", headers, body.getMemoryBlock(), cancelled);
    if (response.status == 429)
    {
        // Refused before any work was taken on, so nothing was charged.
        submission.outcome = Submission::Outcome::rateLimited;
        // An HTTP date is measured against the current time in seconds, hence the division.
        // Control then goes on to the 202 check, which turns the 429 into a failure with its
        // message.
        submission.retryAfterSeconds = retryAfterSeconds(httpHeaderValue(response.headers, "Retry-After"),
                                                         juce::Time::currentTimeMillis() / 1000);
    }
    if (response.status != 202)
        return juce::Result::fail(statusError(response.status, true));

    const auto answer = readAnswer(response.body);
    const auto value = answer ? (*answer)["id"] : juce::var();
    // The job was taken on but cannot be polled without its id. The outcome stays failed, not
    // rateLimited, so the caller is not told that sending again is free.
    if (!value.isString() || !validGenerationId(value.toString()))
        return juce::Result::fail(
            "Stability accepted the request but returned no usable ID. No automatic retry was made.");

    submission.outcome = Submission::Outcome::accepted;
    submission.generationId = value.toString();
    return juce::Result::ok();
}

juce::Result StabilityClient::poll(const juce::String& key, const juce::String& generationId, bool& done,
                                   juce::MemoryBlock& audio, bool* invalidSample,
                                   const HttpCancelled& cancelled) const
{
    PolledResult result;
    auto outcome = poll(key, generationId, result, cancelled);
    // The fuller poll resets its result first, so both flags are false after a refused key or a
    // lost connection.
    done = result.done;
    if (invalidSample != nullptr)
        *invalidSample = result.invalidSample;
    // Moved only when finished, so a pending or failed look leaves the caller's earlier audio in
    // place.
    if (result.done)
        audio = std::move(result.audio);
    return outcome;
}

juce::Result StabilityClient::poll(const juce::String& key, const juce::String& generationId,
                                   PolledResult& result, const HttpCancelled& cancelled) const
{
    result = {};
    if (!validKey(key) || !validGenerationId(generationId))
        return juce::Result::fail("Connect the original Stability key to retrieve this generation.");

    const auto response = transport(resultsPathPrefix + generationId, "GET",
                                    commonHeaders(key) + "Accept: audio/*\r\n", {}, cancelled);
    // Still in the making: this is a success with `done` false, so callers must test `done` and
    // not the Result alone.
    if (response.status == 202)
        return juce::Result::ok();
    if (response.status != 200)
        return juce::Result::fail(statusError(response.status, false));

    auto sample = response.body.isEmpty() ? juce::Result::fail("Stability returned an empty sample.")
                                          : validateWav(response.body);
    if (sample.failed())
    {
        // Tells a sample that arrived but is unusable from a status or connection failure, where
        // the flag stays false.
        result.invalidSample = true;
        return sample;
    }

    result.audio = response.body;
    // A missing or unreadable seed does not fail the sample; the seed is just left empty.
    result.seed = seedFromHeader(httpHeaderValue(response.headers, "seed"));
    result.done = true;
    return juce::Result::ok();
}

} // namespace velto
