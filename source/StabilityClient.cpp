#include "StabilityClient.h"

#include "BuildSettings.h"

#include <curl/curl.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <locale>
#include <map>
#include <sstream>
#include <string>

namespace velto
{

namespace
{

const char* const commonHeaderTail =
    "\r\nstability-client-id: velto-pads\r\nstability-client-version: 0.1.0\r\n";
const char* const hexDigits = "0123456789abcdefABCDEF";

juce::String commonHeaders(const juce::String& key)
{
    return "Authorization: Bearer " + key + commonHeaderTail;
}

bool validGenerationId(const juce::String& id)
{
    return id.length() == StabilityClient::generationIdLength && id.containsOnly(hexDigits);
}

juce::String fullPrompt(const Pad& pad)
{
    return "TrackType: " + trackTypeName(pad.trackType) + ", " + pad.prompt;
}

// Six significant digits in the classic locale, whatever locale the host process runs in.
juce::String formatDuration(double seconds)
{
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text.precision(6);
    text << seconds;
    return juce::String(text.str());
}

//==============================================================================
// A strict JSON reader for the service's small answers. Only the members of the top-level object are kept,
// as scalars; nested values are checked and dropped. Answers are untrusted, so nesting is bounded (no deep
// recursion), numbers are read in the classic locale without overflow, and anything that is not exactly one
// well-formed JSON document is refused.
struct JsonScalar
{
    enum class Kind
    {
        Null,
        Boolean,
        Number,
        String,
        Container
    };

    Kind kind = Kind::Null;
    double number = 0.0;
    juce::String text;
};

using JsonMembers = std::map<juce::String, JsonScalar>;

class JsonReader
{
public:
    JsonReader(const char* first, const char* last) : pos(first), end(last) {}

    bool readTopLevelObject(JsonMembers& members)
    {
        skipWhitespace();
        if (pos == end || *pos != '{')
            return false;
        if (!readObject(1, &members))
            return false;
        skipWhitespace();
        return pos == end;
    }

private:
    static constexpr int maxDepth = 32;

    const char* pos;
    const char* end;

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    void skipWhitespace()
    {
        while (pos != end && (*pos == ' ' || *pos == '\t' || *pos == '\n' || *pos == '\r'))
            ++pos;
    }

    bool readLiteral(const char* word)
    {
        for (; *word != 0; ++word, ++pos)
            if (pos == end || *pos != *word)
                return false;
        return true;
    }

    bool readValue(int depth, JsonScalar& value)
    {
        if (pos == end)
            return false;

        switch (*pos)
        {
        case '{':
            value.kind = JsonScalar::Kind::Container;
            return readObject(depth + 1, nullptr);
        case '[':
            value.kind = JsonScalar::Kind::Container;
            return readArray(depth + 1);
        case '"':
            value.kind = JsonScalar::Kind::String;
            return readString(value.text);
        case 't':
            value.kind = JsonScalar::Kind::Boolean;
            return readLiteral("true");
        case 'f':
            value.kind = JsonScalar::Kind::Boolean;
            return readLiteral("false");
        case 'n':
            value.kind = JsonScalar::Kind::Null;
            return readLiteral("null");
        default:
            value.kind = JsonScalar::Kind::Number;
            return readNumber(value.number);
        }
    }

    // `members` is non-null only for the top-level object.
    bool readObject(int depth, JsonMembers* members)
    {
        if (depth > maxDepth)
            return false;
        ++pos; // '{'
        skipWhitespace();
        if (pos != end && *pos == '}')
        {
            ++pos;
            return true;
        }

        for (;;)
        {
            skipWhitespace();
            juce::String name;
            if (pos == end || *pos != '"' || !readString(name))
                return false;
            skipWhitespace();
            if (pos == end || *pos != ':')
                return false;
            ++pos;
            skipWhitespace();

            JsonScalar value;
            if (!readValue(depth, value))
                return false;
            if (members != nullptr)
                (*members)[name] = value;

            skipWhitespace();
            if (pos == end)
                return false;
            if (*pos == '}')
            {
                ++pos;
                return true;
            }
            if (*pos != ',')
                return false;
            ++pos;
        }
    }

    bool readArray(int depth)
    {
        if (depth > maxDepth)
            return false;
        ++pos; // '['
        skipWhitespace();
        if (pos != end && *pos == ']')
        {
            ++pos;
            return true;
        }

        for (;;)
        {
            skipWhitespace();
            JsonScalar ignored;
            if (!readValue(depth, ignored))
                return false;
            skipWhitespace();
            if (pos == end)
                return false;
            if (*pos == ']')
            {
                ++pos;
                return true;
            }
            if (*pos != ',')
                return false;
            ++pos;
        }
    }

    bool readNumber(double& number)
    {
        const char* start = pos;
        if (pos != end && *pos == '-')
            ++pos;
        if (pos == end || !isDigit(*pos))
            return false;
        if (*pos == '0')
            ++pos;
        else
            while (pos != end && isDigit(*pos))
                ++pos;
        if (pos != end && *pos == '.')
        {
            ++pos;
            if (pos == end || !isDigit(*pos))
                return false;
            while (pos != end && isDigit(*pos))
                ++pos;
        }
        if (pos != end && (*pos == 'e' || *pos == 'E'))
        {
            ++pos;
            if (pos != end && (*pos == '+' || *pos == '-'))
                ++pos;
            if (pos == end || !isDigit(*pos))
                return false;
            while (pos != end && isDigit(*pos))
                ++pos;
        }

        const auto parsed = std::from_chars(start, pos, number);
        if (parsed.ec == std::errc::result_out_of_range)
            number = std::numeric_limits<double>::quiet_NaN(); // well-formed, but no usable value
        else if (parsed.ec != std::errc() || parsed.ptr != pos)
            return false;
        return true;
    }

    bool readHex4(uint32_t& value)
    {
        value = 0;
        for (int i = 0; i < 4; ++i, ++pos)
        {
            if (pos == end)
                return false;
            const auto digit =
                juce::CharacterFunctions::getHexDigitValue((juce::juce_wchar)(unsigned char)*pos);
            if (digit < 0)
                return false;
            value = (value << 4) | (uint32_t)digit;
        }
        return true;
    }

    static void appendUtf8(std::string& out, uint32_t cp)
    {
        if (cp < 0x80)
            out.push_back((char)cp);
        else if (cp < 0x800)
        {
            out.push_back((char)(0xc0 | (cp >> 6)));
            out.push_back((char)(0x80 | (cp & 0x3f)));
        }
        else if (cp < 0x10000)
        {
            out.push_back((char)(0xe0 | (cp >> 12)));
            out.push_back((char)(0x80 | ((cp >> 6) & 0x3f)));
            out.push_back((char)(0x80 | (cp & 0x3f)));
        }
        else
        {
            out.push_back((char)(0xf0 | (cp >> 18)));
            out.push_back((char)(0x80 | ((cp >> 12) & 0x3f)));
            out.push_back((char)(0x80 | ((cp >> 6) & 0x3f)));
            out.push_back((char)(0x80 | (cp & 0x3f)));
        }
    }

    bool readEscape(std::string& out)
    {
        if (pos == end)
            return false;
        const char c = *pos++;
        switch (c)
        {
        case '"':
        case '\\':
        case '/':
            out.push_back(c);
            return true;
        case 'b':
            out.push_back('\b');
            return true;
        case 'f':
            out.push_back('\f');
            return true;
        case 'n':
            out.push_back('\n');
            return true;
        case 'r':
            out.push_back('\r');
            return true;
        case 't':
            out.push_back('\t');
            return true;
        case 'u':
        {
            uint32_t cp = 0;
            if (!readHex4(cp) || cp == 0 || (cp >= 0xdc00 && cp <= 0xdfff))
                return false; // a string never holds NUL; a lone low surrogate is no character
            if (cp >= 0xd800 && cp <= 0xdbff)
            {
                uint32_t low = 0;
                if (end - pos < 2 || pos[0] != '\\' || pos[1] != 'u')
                    return false;
                pos += 2;
                if (!readHex4(low) || low < 0xdc00 || low > 0xdfff)
                    return false;
                cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
            }
            appendUtf8(out, cp);
            return true;
        }
        default:
            return false;
        }
    }

    bool readString(juce::String& text)
    {
        ++pos; // opening quote
        std::string bytes;
        for (;;)
        {
            if (pos == end)
                return false;
            const auto c = (unsigned char)*pos++;
            if (c == '"')
                break;
            if (c < 0x20)
                return false;
            if (c != '\\')
                bytes.push_back((char)c);
            else if (!readEscape(bytes))
                return false;
        }
        text = juce::String::fromUTF8(bytes.data(), (int)bytes.size());
        return true;
    }
};

// The members of the body's top-level JSON object, or false when the body is not one valid UTF-8 JSON object.
bool readJsonObject(const juce::MemoryBlock& body, JsonMembers& members)
{
    if (body.getSize() > (size_t)std::numeric_limits<int>::max())
        return false;
    const auto* data = static_cast<const char*>(body.getData());
    if (body.isEmpty() || !juce::CharPointer_UTF8::isValidString(data, (int)body.getSize()))
        return false;
    return JsonReader(data, data + body.getSize()).readTopLevelObject(members);
}

const JsonScalar* findMember(const JsonMembers& members, const char* name)
{
    const auto found = members.find(juce::String(name));
    return found == members.end() ? nullptr : &found->second;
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

size_t receive(char* data, size_t size, size_t count, void* user)
{
    auto& received = *static_cast<Received*>(user);
    const auto bytes = size * count;
    if (received.results)
    {
        long code = 0;
        curl_easy_getinfo(received.curl, CURLINFO_RESPONSE_CODE, &code);
        received.cap = code == 200 ? StabilityClient::sampleResponseCap : StabilityClient::generalResponseCap;
    }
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
    if (!curlReady)
        return response;
    CurlHandles handles;
    if (handles.curl == nullptr || handles.multi == nullptr)
        return response;

    Received received;
    received.curl = handles.curl;
    received.results = path.startsWith(resultsPathPrefix);
    received.cap = generalResponseCap;

    // Without parsing, the path and query go out exactly as given.
    const auto address = (baseUrl + path).toStdString();
    const auto userAgent = std::string("curl/") + curl_version_info(CURLVERSION_NOW)->version;
    auto* curl = handles.curl;
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, userAgent.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, receive);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
    // A connection that cannot be made, or a transfer that stalls, ends after the same time.
    const long timeoutSeconds = (connectionTimeoutMs + 999) / 1000;
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, timeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 100L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, timeoutSeconds);

    for (const auto& line : juce::StringArray::fromLines(headers))
        if (line.isNotEmpty())
            handles.headers = curl_slist_append(handles.headers, line.toRawUTF8());
    // No "100-continue" round trip before a body: not every server answers it.
    handles.headers = curl_slist_append(handles.headers, "Expect:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, handles.headers);

    if (method == "POST")
    {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)body.getSize());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS,
                         body.isEmpty() ? "" : static_cast<const char*>(body.getData()));
    }
    else if (method != "GET")
    {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.toRawUTF8());
    }

    curl_multi_add_handle(handles.multi, curl);
    CURLcode outcome = CURLE_ABORTED_BY_CALLBACK;
    for (;;)
    {
        if (cancelled && cancelled())
            return response;

        int running = 0;
        if (curl_multi_perform(handles.multi, &running) != CURLM_OK)
            return response;

        if (running == 0)
        {
            int left = 0;
            while (auto* message = curl_multi_info_read(handles.multi, &left))
                if (message->msg == CURLMSG_DONE)
                    outcome = message->data.result;
            break;
        }
        curl_multi_poll(handles.multi, nullptr, 0, cancelCheckMs, nullptr);
    }

    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    curl_off_t announced = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);

    const auto cap = received.results && code == 200 ? sampleResponseCap : generalResponseCap;
    if (received.overCap || (int64_t)announced > cap)
    {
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

bool StabilityClient::validKey(const juce::String& key)
{
    return key.isNotEmpty() && key.length() <= maxKeyLength && key.containsOnly(keyAlphabet);
}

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

    JsonMembers members;
    const auto* value = readJsonObject(response.body, members) ? findMember(members, "credits") : nullptr;
    if (value == nullptr || value->kind != JsonScalar::Kind::Number || !std::isfinite(value->number) ||
        value->number < 0.0)
        return juce::Result::fail("Stability returned an invalid credit balance.");

    credits = value->number + 0.0; // -0 reads as 0
    return juce::Result::ok();
}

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

    const auto headers = commonHeaders(key) +
                         "Accept: audio/*\r\nContent-Type: multipart/form-data; boundary=" + boundary +
                         "\r\n";
    const auto response = transport(submitPath, "POST", headers, body.getMemoryBlock(), cancelled);
    if (response.status != 202)
        return juce::Result::fail(statusError(response.status, true));

    JsonMembers members;
    const auto* value = readJsonObject(response.body, members) ? findMember(members, "id") : nullptr;
    if (value == nullptr || value->kind != JsonScalar::Kind::String || !validGenerationId(value->text))
        return juce::Result::fail(
            "Stability accepted the request but returned no usable ID. No automatic retry was made.");

    generationId = value->text;
    return juce::Result::ok();
}

juce::Result StabilityClient::poll(const juce::String& key, const juce::String& generationId, bool& done,
                                   juce::MemoryBlock& audio, bool* invalidSample,
                                   const HttpCancelled& cancelled) const
{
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

    auto sample = response.body.isEmpty() ? juce::Result::fail("Stability returned an empty sample.")
                                          : validateWav(response.body);
    if (sample.failed())
    {
        if (invalidSample != nullptr)
            *invalidSample = true;
        return sample;
    }

    audio = response.body;
    done = true;
    return juce::Result::ok();
}

} // namespace velto
