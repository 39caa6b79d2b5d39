/*
 * Talks to the Stability web service: checks a key, reads the credit balance, submits a pad's
 * prompt as a generation and later fetches the finished WAV. Each public operation checks its
 * inputs before anything is sent, hands one exchange to the replaceable transport, then maps the
 * status to a result or a readable error. The default transport runs a single libcurl transfer
 * that can be cancelled and whose body is capped while it arrives. A generation takes two stages:
 * submit yields an ID, and poll is called with it until it reports done or fails. Output arguments
 * receive their values only once an answer has passed its checks.
 */
#include "StabilityClient.h"

#include "BuildSettings.h"
#include "JsonReader.h"

#include <curl/curl.h>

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

// Starts with the line break that ends the Authorization line and closes with one of its own, so
// callers can append further header lines directly.
const char* const commonHeaderTail =
    "\r\nstability-client-id: velto-pads\r\nstability-client-version: 0.1.0\r\n";
const char* const hexDigits = "0123456789abcdefABCDEF";

juce::String commonHeaders(const juce::String& key)
{
    return "Authorization: Bearer " + key + commonHeaderTail;
}

// The ID becomes part of the request path in poll, so a fixed length of hex digits keeps slashes,
// query marks and line breaks out of it.
bool validGenerationId(const juce::String& id)
{
    return id.length() == StabilityClient::generationIdLength && id.containsOnly(hexDigits);
}

// The track type travels as text in front of the prompt, so it counts towards the length limit: 13
// characters plus the type's name.
juce::String fullPrompt(const Pad& pad)
{
    return "TrackType: " + trackTypeName(pad.trackType) + ", " + pad.prompt;
}

// Six significant digits in the classic locale, whatever locale the host process runs in.
juce::String formatDuration(double seconds)
{
    // A host locale with a decimal comma would otherwise turn 2.5 into "2,5" in the form field.
    // Whole values carry no decimals, so 2.0 is sent as "2".
    std::ostringstream text;
    text.imbue(std::locale::classic());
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
    // Valid JSON that is an array or a bare value is refused too, so callers can look up members
    // without checking the kind again.
    if (!answer || answer->getDynamicObject() == nullptr)
        return std::nullopt;
    return answer;
}

// Strings that look like numbers, and booleans, do not count. A plain cast of the var would
// quietly convert them.
bool isNumber(const juce::var& value)
{
    return value.isInt() || value.isInt64() || value.isDouble();
}

} // namespace

//==============================================================================
StabilityClient::StabilityClient(HttpTransport transportToUse) : transport(std::move(transportToUse))
{
    // An empty transport selects the real network; passing one in replaces every exchange this
    // client makes.
    if (!transport)
        transport = &StabilityClient::request;
}

HttpResponse StabilityClient::request(const juce::String& path, const juce::String& method,
                                      const juce::String& headers, const juce::MemoryBlock& body,
                                      const HttpCancelled& cancelled)
{
    return requestWithBase(VELTO_STABILITY_BASE_URL, path, method, headers, body, cancelled);
}

namespace
{
// One exchange's received body, capped as it arrives.
struct Received
{
    CURL* curl = nullptr;
    bool results = false; // a results path, whose 200 answer carries a sample
    int64_t cap = 0;
    bool overCap = false;
    juce::MemoryOutputStream kept{256};
};

// libcurl calls this for each piece of the body. Returning a count other than the one offered
// makes libcurl abort the transfer with a write error.
size_t receive(char* data, size_t size, size_t count, void* user)
{
    auto& received = *static_cast<Received*>(user);
    const auto bytes = size * count;
    if (received.results)
    {
        // The status is known by the time body bytes arrive, so the larger cap can be granted to a
        // 200 answer only. An error body on a results path keeps the general cap.
        long code = 0;
        curl_easy_getinfo(received.curl, CURLINFO_RESPONSE_CODE, &code);
        received.cap = code == 200 ? StabilityClient::sampleResponseCap : StabilityClient::generalResponseCap;
    }
    // The announced length stays -1 when the server gives none, which passes the first test, so
    // the running total then does the limiting. An oversized announced length ends the transfer
    // before its first piece is stored.
    curl_off_t announced = -1;
    curl_easy_getinfo(received.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if ((int64_t)announced > received.cap || (int64_t)(received.kept.getDataSize() + bytes) > received.cap)
    {
        received.overCap = true;
        return 0; // ends the transfer: nothing beyond the cap is ever held
    }
    received.kept.write(data, bytes);
    return bytes;
}

struct CurlHandles
{
    CURL* curl = curl_easy_init();
    CURLM* multi = curl_multi_init();
    curl_slist* headers = nullptr;

    ~CurlHandles()
    {
        // The easy handle must leave the multi handle before either is cleaned up. The header list
        // goes last because libcurl keeps a pointer to it instead of a copy. The null checks cover
        // a failed init of either handle.
        if (multi != nullptr && curl != nullptr)
            curl_multi_remove_handle(multi, curl);
        if (curl != nullptr)
            curl_easy_cleanup(curl);
        if (multi != nullptr)
            curl_multi_cleanup(multi);
        curl_slist_free_all(headers);
    }
};
} // namespace

HttpResponse StabilityClient::requestWithBase(const juce::String& baseUrl, const juce::String& path,
                                              const juce::String& method, const juce::String& headers,
                                              const juce::MemoryBlock& body, const HttpCancelled& cancelled)
{
    // libcurl's multi interface directly (not the framework's stream, whose waits cannot be interrupted for
    // up to a second), so that another thread can end an exchange within a few milliseconds.
    // Once per process and before any handle, so that no two threads race to initialise libcurl.
    static const bool curlReady = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    HttpResponse response;
    // The result of the one-time initialisation is kept, so after a failure each later call also
    // returns here with no status filled in.
    if (!curlReady)
        return response;
    CurlHandles handles;
    if (handles.curl == nullptr || handles.multi == nullptr)
        return response;

    Received received;
    received.curl = handles.curl;
    // Only a results path may later raise the cap. The general cap set next holds from the start
    // for the others.
    received.results = path.startsWith(resultsPathPrefix);
    received.cap = generalResponseCap;

    // Without parsing, the path and query go out exactly as given.
    const auto address = (baseUrl + path).toStdString();
    const auto userAgent = std::string("curl/") + curl_version_info(CURLVERSION_NOW)->version;
    auto* curl = handles.curl;
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    // Keeps libcurl from using signals for timeouts, which would be process-wide and could disturb
    // the host's other threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // A redirect comes back as its own 3xx status, which the callers treat as an error, and the
    // request with its key is not repeated at another address.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, userAgent.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, receive);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
    // A connection that cannot be made, or a transfer that stalls, ends after the same time.
    const long timeoutSeconds = (connectionTimeoutMs + 999) / 1000;
    // Milliseconds are rounded up to whole seconds, so 1500 gives 2. Rounding a short time down to
    // 0 would select libcurl's default connection timeout and switch the stall check off.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, timeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 100L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, timeoutSeconds);

    // Blank lines, such as one left by the closing line break, are skipped. libcurl copies each
    // string into the list, so the temporary line may go.
    for (const auto& line : juce::StringArray::fromLines(headers))
        if (line.isNotEmpty())
            handles.headers = curl_slist_append(handles.headers, line.toRawUTF8());
    // No "100-continue" round trip before a body: not every server answers it.
    handles.headers = curl_slist_append(handles.headers, "Expect:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, handles.headers);

    if (method == "POST")
    {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // The explicit size lets the body hold zero bytes; without it libcurl would measure the
        // data as a C string.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)body.getSize());
        // libcurl reads the body in place, so it must outlive the transfer, which ends before this
        // function returns. An empty body needs a non-null pointer, because null would make
        // libcurl ask a read callback for data.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS,
                         body.isEmpty() ? "" : static_cast<const char*>(body.getData()));
    }
    else if (method != "GET")
    {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.toRawUTF8());
    }

    curl_multi_add_handle(handles.multi, curl);
    // Counts as a failure until libcurl reports a finished transfer, so leaving the loop without
    // such a message never passes for success.
    CURLcode outcome = CURLE_ABORTED_BY_CALLBACK;
    for (;;)
    {
        // Asked before each step, the first included, so a request cancelled beforehand sends
        // nothing. The handles are released by their destructor on this early return.
        if (cancelled && cancelled())
            return response;

        int running = 0;
        if (curl_multi_perform(handles.multi, &running) != CURLM_OK)
            return response;

        // No running transfer means finished or failed; which of the two is told only by the
        // message queue.
        if (running == 0)
        {
            int left = 0;
            while (auto* message = curl_multi_info_read(handles.multi, &left))
                if (message->msg == CURLMSG_DONE)
                    outcome = message->data.result;
            break;
        }
        // Sleeps until the connection has activity or the interval ends, which bounds how long a
        // cancellation can go unnoticed here.
        curl_multi_poll(handles.multi, nullptr, 0, cancelCheckMs, nullptr);
    }

    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    curl_off_t announced = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);

    // Tested again because receive sets its flag only when body bytes arrive. An oversized length
    // announced in the headers, with no body after it, is caught here.
    const auto cap = received.results && code == 200 ? sampleResponseCap : generalResponseCap;
    if (received.overCap || (int64_t)announced > cap)
    {
        // Stopping in receive also leaves a write error in the outcome, so this comes before the
        // outcome test. The 413 gives callers the message about size instead of the one about the
        // connection.
        response.status = 413;
        return response;
    }
    // A transfer that broke off part way (also one shorter than its announced length) is no answer: a cut WAV
    // must never pass as a finished sample.
    if (outcome != CURLE_OK || code < 100 || code > 999)
        return response;

    response.status = (int32_t)code;
    response.body = received.kept.getMemoryBlock();
    return response;
}

// Checks form only, without asking the service. The key is placed in a header line, so its
// characters must be limited before any request is built.
bool StabilityClient::validKey(const juce::String& key)
{
    return key.isNotEmpty() && key.length() <= maxKeyLength && key.containsOnly(keyAlphabet);
}

// The submission flag matters only in the default case. A submission without a clear answer may
// have reached the service, so its message warns of a charge instead of inviting another try.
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
    default:
        return submission ? "Submission could not be confirmed. It may still be charged; no automatic retry "
                            "was made."
                          : "Could not reach Stability. Check your connection and try again.";
    }
}

// A malformed key fails without network use. Otherwise the account request shows whether the
// service accepts the key, and only a 200 counts.
juce::Result StabilityClient::validateKey(const juce::String& key, const HttpCancelled& cancelled) const
{
    if (!validKey(key))
        return juce::Result::fail("Enter a valid Stability API key.");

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
    // An unreadable answer or a missing member gives a void value, which becomes NaN below. One
    // test then rejects these cases along with infinite and negative balances.
    const auto value = answer ? (*answer)["credits"] : juce::var();
    const double number = isNumber(value) ? (double)value : std::numeric_limits<double>::quiet_NaN();
    if (!std::isfinite(number) || number < 0.0)
        return juce::Result::fail("Stability returned an invalid credit balance.");

    credits = number + 0.0; // -0 reads as 0
    return juce::Result::ok();
}

// Needs no network. The first failing check supplies the message, in the order settings, key,
// prompt, length.
juce::Result StabilityClient::validateSubmission(const juce::String& key, const Pad& pad)
{
    if (auto settings = validateSettings(pad); settings.failed())
        return settings;
    if (!validKey(key))
        return juce::Result::fail("Connect your Stability API key first.");
    // A prompt of spaces alone is refused, yet an accepted prompt is sent with its outer spaces
    // intact.
    if (pad.prompt.trim().isEmpty())
        return juce::Result::fail("Enter a prompt for this sample.");
    // Measures the text that is really sent, so a prompt just under the limit can still fail once
    // the track type is added.
    if (fullPrompt(pad).length() > maxFullPromptLength)
        return juce::Result::fail("The prompt including the track type exceeds 10,000 characters. Shorten "
                                  "the prompt and try again.");
    return juce::Result::ok();
}

// Sends one request and never repeats it, since a second could start and charge another
// generation. The ID is written only on success.
juce::Result StabilityClient::submit(const juce::String& key, const Pad& pad, juce::String& generationId,
                                     const HttpCancelled& cancelled) const
{
    if (auto valid = validateSubmission(key, pad); valid.failed())
        return valid;

    // Fresh per submission, so no prompt text can collide with it by accident.
    const auto boundary = "VeltoPads" + juce::Uuid().toString();

    juce::MemoryOutputStream body;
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
    writeField("output_format", outputFormat);
    body << "--" << boundary << "--\r\n";

    // The boundary named here must match the one in the body, where each part starts with two
    // dashes and the last line also ends with two.
    const auto headers = commonHeaders(key) +
                         "Accept: audio/*\r\nContent-Type: multipart/form-data; boundary=" + boundary +
                         "\r\n";
    const auto response = transport(submitPath, "POST", headers, body.getMemoryBlock(), cancelled);
    // Only 202 means the job was accepted; even a 200 is reported as an unconfirmed submission.
    if (response.status != 202)
        return juce::Result::fail(statusError(response.status, true));

    const auto answer = readAnswer(response.body);
    const auto value = answer ? (*answer)["id"] : juce::var();
    // Checked here because poll refuses an ID of another form, so storing one would leave a
    // generation that could never be fetched.
    if (!value.isString() || !validGenerationId(value.toString()))
        return juce::Result::fail(
            "Stability accepted the request but returned no usable ID. No automatic retry was made.");

    generationId = value.toString();
    return juce::Result::ok();
}

// There are three outcomes: success with done false while the service is still working, success
// with done true and the audio filled in, or a failure with done false.
juce::Result StabilityClient::poll(const juce::String& key, const juce::String& generationId, bool& done,
                                   juce::MemoryBlock& audio, bool* invalidSample,
                                   const HttpCancelled& cancelled) const
{
    // Both flags are reset before the first return, so values from an earlier poll cannot linger.
    done = false;
    if (invalidSample != nullptr)
        *invalidSample = false;

    if (!validKey(key) || !validGenerationId(generationId))
        return juce::Result::fail("Connect the original Stability key to retrieve this generation.");

    const auto response = transport(resultsPathPrefix + generationId, "GET",
                                    commonHeaders(key) + "Accept: audio/*\r\n", {}, cancelled);
    if (response.status == 202)
        return juce::Result::ok();
    if (response.status != 200)
        return juce::Result::fail(statusError(response.status, false));

    // The emptiness test comes first to give its own message; other bodies must pass the same WAV
    // checks as any other sample.
    auto sample = response.body.isEmpty() ? juce::Result::fail("Stability returned an empty sample.")
                                          : validateWav(response.body);
    if (sample.failed())
    {
        // Set only when a 200 answer carried an unusable sample, which lets the caller tell that
        // apart from a refused request or a failed connection.
        if (invalidSample != nullptr)
            *invalidSample = true;
        return sample;
    }

    audio = response.body;
    done = true;
    return juce::Result::ok();
}

} // namespace velto
