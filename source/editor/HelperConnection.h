#pragma once

#include "../../webview/Frame.h"

#include <juce_events/juce_events.h>

#include <sys/types.h>

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velto
{

// Reading the helper's untrusted messages (their kinds are in webview/MessageKinds.h, in this namespace too):
// an object at the top of bounded JSON, whole numbers that fit, and strings of bounded length.
namespace helper
{
std::optional<juce::var> parseObject(const std::string& text);
// Any value, not only an object, held to the depth it would have as a message's member.
std::optional<juce::var> parseMemberValue(const juce::String& text);
std::optional<juce::int64> wholeNumber(const juce::var& value);
std::optional<juce::String> boundedString(const juce::var& value, int maxLength);
} // namespace helper

// A process of the helper's tree, known by its start time too, so that a reused process id is never taken for
// it.
struct HelperProcess
{
    pid_t pid = 0;
    unsigned long long started = 0;
};

// One helper process and its socket, shared by every view of this process that uses the same helper program.
// The views it serves see only their own messages and the helper's failure. Message thread only.
class HelperConnection : public std::enable_shared_from_this<HelperConnection>, private juce::Timer
{
public:
    class Client
    {
    public:
        virtual ~Client() = default;
        virtual void helperMessage(const juce::String& kind, const juce::var& message) = 0;
        // The helper ended or broke the protocol; no message reaches the client after this.
        virtual void helperFailed() = 0;
    };

    ~HelperConnection() override;

    // The running connection to `helper`, or a new one (which may have failed to start).
    static std::shared_ptr<HelperConnection> acquire(const juce::File& helper);

    bool hasFailed() const noexcept { return failed; }
    pid_t getPid() const noexcept { return pid; }

    juce::int64 attach(Client& client);
    void detach(juce::int64 id) { clients.erase(id); }

    // Remembers the helper's WebKit processes while they are its children: after a crash of the helper they
    // are orphans, and the reaper could no longer find them.
    void noteDescendants();

    void send(const juce::var& message, const void* binary, std::size_t binarySize);

private:
    explicit HelperConnection(juce::String path) : helperPath(std::move(path)) {}

    static std::map<juce::String, std::weak_ptr<HelperConnection>>& registry();
    void start(const juce::File& helper);
    void close(bool killNow);
    void fail();
    void flush();
    void timerCallback() override { flush(); }
    void readable();
    void dispatch(const std::string& json);

    juce::String helperPath;
    std::string folder;
    std::vector<HelperProcess> descendants;
    pid_t pid = 0;
    int fd = -1;
    bool failed = false;
    juce::int64 nextClientId = 1;
    std::map<juce::int64, Client*> clients;
    frame::Reader reader{frame::maxHelperJson, 0};
    frame::Writer writer;
};

} // namespace velto
