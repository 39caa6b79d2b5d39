#include "services/HttpExchange.h"

#include <curl/curl.h>

#include <cstring>
#include <string>

namespace velto
{

namespace
{

// One exchange's state, shared with libcurl's callbacks.
struct Transfer
{
    const HttpRequest& request;
    CURL* curl = nullptr;
    bool overCap = false;
    bool tooSlow = false;
    bool reading = false;
    int64_t readingSince = 0;
    juce::MemoryOutputStream kept{256};
    juce::String headers{};
    size_t headerBytes = 0;

    int status() const
    {
        long code = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        return (int)code;
    }

    int64_t cap(int code) const { return request.bodyCap ? request.bodyCap(code) : -1; }

    // The read limit counts from the answer's head; false once it has passed.
    bool inTime()
    {
        if (!request.clock || status() == 0)
            return true;
        const auto time = request.clock();
        if (!reading)
        {
            reading = true;
            readingSince = time;
        }
        tooSlow = tooSlow || time - readingSince > request.readLimitMs;
        return !tooSlow;
    }
};

size_t receive(char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    const auto bytes = size * count;
    const auto cap = transfer.cap(transfer.status());
    if (cap < 0)
        return 0; // ends the transfer: the status is all that was asked for
    if (!transfer.inTime())
        return 0;

    curl_off_t announced = -1;
    curl_easy_getinfo(transfer.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if ((int64_t)announced > cap || (int64_t)(transfer.kept.getDataSize() + bytes) > cap)
    {
        transfer.overCap = true;
        return 0; // ends the transfer: nothing beyond the cap is ever held
    }
    transfer.kept.write(data, bytes);
    return bytes;
}

size_t receiveHeader(char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    const auto bytes = size * count;
    // A status line starts the head of another answer (an interim one came first): only the last is kept.
    if (bytes >= 5 && std::memcmp(data, "HTTP/", 5) == 0)
    {
        transfer.headers.clear();
        transfer.headerBytes = 0;
        return bytes;
    }
    const bool line = bytes > 2 && data[bytes - 2] == '\r' && data[bytes - 1] == '\n';
    if (line && transfer.headerBytes + bytes <= (size_t)maxHttpHeaderBytes &&
        std::memchr(data, 0, bytes) == nullptr && juce::CharPointer_UTF8::isValidString(data, (int)bytes))
    {
        transfer.headers += juce::String::fromUTF8(data, (int)bytes);
        transfer.headerBytes += bytes;
    }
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

HttpOutcome exchangeHttp(const HttpRequest& request, const HttpCancelled& cancelled)
{
    // libcurl's multi interface, waiting at most `httpCancelCheckMs` at a time, so that a request ends within
    // a few milliseconds of being given up, whatever the server does.
    // Once per process and before any handle, so that no two threads race to initialise libcurl.
    static const bool curlReady = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    HttpOutcome outcome;
    if (!curlReady)
        return outcome;
    CurlHandles handles;
    if (handles.curl == nullptr || handles.multi == nullptr)
        return outcome;

    Transfer transfer{request};
    transfer.curl = handles.curl;

    // Without parsing, the path and query go out exactly as given.
    const auto address = request.url.toStdString();
    const auto userAgent = std::string("curl/") + curl_version_info(CURLVERSION_NOW)->version;
    auto* curl = handles.curl;
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, userAgent.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, receive);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, receiveHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    // A connection that cannot be made, or a transfer that stalls, ends after the same time.
    const long timeoutSeconds = ((long)request.timeoutMs + 999) / 1000;
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, timeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 100L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, timeoutSeconds);

    for (const auto& line : juce::StringArray::fromLines(request.headers))
        if (line.isNotEmpty())
            handles.headers = curl_slist_append(handles.headers, line.toRawUTF8());
    // No "100-continue" round trip before a body: not every server answers it.
    handles.headers = curl_slist_append(handles.headers, "Expect:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, handles.headers);

    if (request.method == "POST")
    {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)request.body.getSize());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS,
                         request.body.isEmpty() ? "" : static_cast<const char*>(request.body.getData()));
    }
    else if (request.method != "GET")
    {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.toRawUTF8());
    }

    curl_multi_add_handle(handles.multi, curl);
    CURLcode result = CURLE_ABORTED_BY_CALLBACK;
    for (;;)
    {
        if (cancelled && cancelled())
            return outcome;

        int running = 0;
        if (curl_multi_perform(handles.multi, &running) != CURLM_OK)
            return outcome;

        if (running == 0)
        {
            int left = 0;
            while (auto* message = curl_multi_info_read(handles.multi, &left))
                if (message->msg == CURLMSG_DONE)
                    result = message->data.result;
            break;
        }
        // A body that drips in too slowly to call back is timed here.
        if (transfer.cap(transfer.status()) >= 0 && !transfer.inTime())
            return outcome;
        curl_multi_poll(handles.multi, nullptr, 0, httpCancelCheckMs, nullptr);
    }

    const int code = transfer.status();
    curl_off_t announced = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);

    const auto cap = transfer.cap(code);
    if (transfer.tooSlow)
        return outcome;
    if (cap >= 0 && (transfer.overCap || (int64_t)announced > cap))
    {
        outcome.kind = HttpOutcome::Kind::tooLarge;
        return outcome;
    }
    // A transfer that broke off part way (also one shorter than its announced length) is no answer: a cut WAV
    // must never pass as a finished sample. Where the head is the whole answer, the body's fate does not
    // matter.
    if ((result != CURLE_OK && cap >= 0) || code < 100 || code > 999)
        return outcome;

    outcome.kind = HttpOutcome::Kind::answered;
    outcome.status = code;
    outcome.headers = transfer.headers;
    if (cap >= 0)
        outcome.body = transfer.kept.getMemoryBlock();
    return outcome;
}

juce::String httpHeaderValue(const juce::String& headers, const juce::String& name)
{
    for (const auto& line : juce::StringArray::fromLines(headers))
        if (line.containsChar(':') && line.upToFirstOccurrenceOf(":", false, false).equalsIgnoreCase(name))
            return line.fromFirstOccurrenceOf(":", false, false).trim();
    return {};
}

std::optional<int64_t> httpDateSeconds(const juce::String& text)
{
    // libcurl's own date parser, which reads the three forms HTTP allows.
    const auto seconds = curl_getdate(text.toRawUTF8(), nullptr);
    if (seconds == -1 || text.trim().isEmpty())
        return std::nullopt;
    return (int64_t)seconds;
}

} // namespace velto
