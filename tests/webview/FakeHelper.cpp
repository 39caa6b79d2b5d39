// Stands in for velto-webview in the bad-input tests: speaks the framing on the inherited socket but
// misbehaves in the way its first argument after the program's own flags names. Plain C++, no toolkit.

#include "Frame.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

int fd = 3;

void writeAll(const std::vector<std::uint8_t>& bytes)
{
    std::size_t offset = 0;
    while (offset < bytes.size())
    {
        const auto written = ::write(fd, bytes.data() + offset, bytes.size() - offset);
        if (written <= 0)
            std::_Exit(0);
        offset += static_cast<std::size_t>(written);
    }
}

void sendJson(const std::string& json)
{
    writeAll(velto::frame::encode(json));
}

// Waits until the plug-in closes the socket (or kills the process).
void waitForEnd()
{
    char buffer[4096];
    while (::read(fd, buffer, sizeof buffer) > 0)
    {
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    const char* mode = std::getenv("VELTO_FAKE_HELPER_MODE");
    const std::string behaviour = mode != nullptr ? mode : "";
    (void)argc;
    (void)argv;

    if (behaviour == "garbage")
    {
        const std::string noise = "GET / HTTP/1.1\r\n\r\n\x01\x02\x03 not a frame";
        writeAll(std::vector<std::uint8_t>(noise.begin(), noise.end()));
    }
    else if (behaviour == "oversized")
    {
        // Announces a JSON object of 3 GiB and starts sending it.
        std::vector<std::uint8_t> header(velto::frame::headerSize + 1024, 'x');
        velto::frame::putU32(header.data(), velto::frame::magic);
        velto::frame::putU32(header.data() + 4, 0xC0000000u);
        velto::frame::putU32(header.data() + 8, 0);
        writeAll(header);
    }
    else if (behaviour == "binary")
    {
        writeAll(velto::frame::encode("{\"kind\":\"loaded\",\"view\":1,\"url\":\"x\"}", "abc", 3));
    }
    else if (behaviour == "deep")
    {
        sendJson("{\"kind\":\"message\",\"view\":1,\"body\":\"x\",\"deep\":" + std::string(100000, '[') +
                 std::string(100000, ']') + "}");
    }
    else if (behaviour == "notjson")
    {
        sendJson("{\"kind\": \"loaded\", \"view\": 1, ");
    }
    else if (behaviour == "badutf8")
    {
        sendJson("{\"kind\":\"loaded\",\"view\":1,\"url\":\"\xff\xfe\xc3\"}");
    }
    else if (behaviour == "strange" || behaviour == "stubborn")
    {
        // Well-framed messages with unknown kinds, unknown view ids, wrong field types and hostile page
        // messages: all dropped. Then a proof of life the test waits for.
        const std::string deepBody = std::string(5000, '[') + std::string(5000, ']');
        for (const char* json :
             {"{\"kind\":\"teleport\",\"view\":1}",
              "{\"kind\":\"loaded\",\"view\":999,\"url\":\"juce://x/\"}",
              "{\"kind\":\"loaded\",\"view\":\"1\",\"url\":\"juce://x/\"}",
              "{\"kind\":\"pointer\",\"view\":1}",
              "{\"kind\":\"pointer\",\"view\":1,\"type\":\"press\",\"x\":1e308,\"y\":[]}",
              "{\"kind\":\"navigation\",\"view\":1,\"request\":\"one\",\"url\":7}",
              "{\"kind\":\"created\",\"view\":1,\"window\":-5}",
              "{\"kind\":\"dragStarted\",\"view\":1,\"request\":77}",
              "{\"kind\":\"dragEnded\",\"view\":1,\"request\":77,\"x\":1,\"y\":2}",
              "{\"kind\":\"message\",\"view\":1,\"body\":\"not json\"}",
              "{\"kind\":\"message\",\"view\":1,\"body\":\"{\\\"eventId\\\":\\\"__juce__invoke\\\","
              "\\\"payload\\\":"
              "{\\\"name\\\":\\\"nope\\\",\\\"params\\\":[],\\\"resultId\\\":1}}\"}",
              "{\"kind\":\"message\",\"view\":1,\"body\":\"{\\\"eventId\\\":\\\"__juce__invoke\\\","
              "\\\"payload\\\":"
              "{\\\"name\\\":\\\"record\\\",\\\"params\\\":\\\"x\\\",\\\"resultId\\\":1}}\"}",
              "{\"kind\":\"message\",\"view\":1,\"body\":\"{\\\"eventId\\\":\\\"__juce__invoke\\\","
              "\\\"payload\\\":"
              "{\\\"name\\\":\\\"record\\\",\\\"params\\\":[],\\\"resultId\\\":0.5}}\"}"})
            sendJson(json);
        sendJson("{\"kind\":\"message\",\"view\":1,\"body\":\"" + deepBody + "\"}");
        sendJson("{\"kind\":\"message\",\"view\":1,\"body\":\"{\\\"eventId\\\":\\\"__juce__invoke\\\","
                 "\\\"payload\\\":{\\\"name\\\":\\\"record\\\",\\\"params\\\":[\\\"alive\\\"],"
                 "\\\"resultId\\\":2}}\"}");
        if (behaviour == "stubborn")
        {
            // Ignores both the closed socket and a polite request to end: only a kill ends it.
            std::signal(SIGTERM, SIG_IGN);
            for (;;)
                ::pause();
        }
        waitForEnd();
        return 0;
    }
    else if (behaviour == "exit")
    {
        return 1;
    }
    else if (behaviour == "silent")
    {
        waitForEnd();
        return 0;
    }
    waitForEnd();
    return 0;
}
