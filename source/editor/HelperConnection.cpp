/*
 * Runs a helper program in a process of its own and exchanges framed JSON messages with it over a
 * socket pair. acquire() gives callers that name the same program path one shared connection, and
 * start() spawns the process with its socket as descriptor 3. Incoming bytes go from readable()
 * through the frame reader to dispatch(), which picks the client by the message's view number;
 * outgoing messages queue in the writer until flush() gets them into the socket. Any failure ends
 * the connection for all its clients at once. close() then hands the process, its folder and its
 * known children to the Reaper, which outlives the connection and finishes the job from a timer.
 * Nothing here takes a lock: the state belongs to the message thread.
 */
#include "editor/HelperConnection.h"

#include "services/JsonReader.h"

#include "../../webview/MessageKinds.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velto
{
namespace
{

// Deeper JSON from the helper than this is refused.
constexpr int maxJsonDepth = 64;

// The start time and parent of a live process (zombies count as ended).
std::optional<std::pair<unsigned long long, pid_t>> processStatus(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    // A process that ended before this open has no stat entry any more, which is an ordinary
    // answer here and not an error.
    if (fd < 0)
        return std::nullopt;
    char text[1024];
    const auto got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0)
        return std::nullopt;
    text[got] = '\0';
    // The process name stands in parentheses and may itself hold spaces or a ')', so the fields
    // are counted from the last ')' in the text.
    const char* close = std::strrchr(text, ')');
    if (close == nullptr || close[1] == '\0')
        return std::nullopt;
    // After the name: state ppid ... starttime is the 20th field after the state.
    char state = 0;
    int parent = 0;
    if (std::sscanf(close + 2, "%c %d", &state, &parent) != 2 || state == 'Z' || state == 'X')
        return std::nullopt;
    // Starting on the state, each round moves to the next space-separated field. The state is
    // field 3 of the line, so 19 rounds land on field 22, the start time.
    const char* field = close + 2;
    for (int skip = 0; skip < 19 && field != nullptr; ++skip)
        if ((field = std::strchr(field, ' ')) != nullptr)
            ++field;
    if (field == nullptr)
        return std::nullopt;
    return std::make_pair(std::strtoull(field, nullptr, 10), static_cast<pid_t>(parent));
}

// A pid alone is not enough, because the system reuses numbers. The start time must match too, so
// a newer process with the same pid counts as a different one and is not killed by mistake.
bool isAlive(const HelperProcess& process)
{
    const auto status = processStatus(process.pid);
    return status && status->first == process.started;
}

// WebKit's network and web processes are the helper's children.
std::vector<HelperProcess> childrenOf(pid_t parent)
{
    std::vector<HelperProcess> found;
    if (parent <= 0)
        return found;
    if (DIR* dir = ::opendir("/proc"))
    {
        while (auto* entry = ::readdir(dir))
        {
            // Entries such as "self" or "meminfo" convert to 0 and are skipped; only the numbered
            // folders are processes.
            const auto pid = static_cast<pid_t>(std::atoi(entry->d_name));
            if (pid <= 0)
                continue;
            if (const auto status = processStatus(pid); status && status->second == parent)
                found.push_back({pid, status->first});
        }
        ::closedir(dir);
    }
    return found;
}

// Adds the parent's children that `known` does not hold yet.
void addChildren(std::vector<HelperProcess>& known, pid_t parent)
{
    for (const auto& child : childrenOf(parent))
        if (std::none_of(known.begin(), known.end(),
                         [&](const HelperProcess& p) { return p.pid == child.pid; }))
            known.push_back(child);
}

// The folder the helper's toolkits write their caches into, made here so that it is removed whatever way the
// helper ends (a helper killed before it could clean up leaves it otherwise).
std::string makePrivateFolder()
{
    // TMPDIR is used only when it is an absolute path; unset, empty or relative values fall back
    // to /tmp.
    const char* temp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(temp != nullptr && *temp == '/' ? temp : "/tmp") + "/velto-webview-XXXXXX";
    // mkdtemp() replaces the X's in the string itself, so the pattern is the finished path
    // afterwards. An empty result means failure, and start() gives up on it.
    if (::mkdtemp(pattern.data()) == nullptr)
        return {};
    return pattern;
}

void removeFolder(const std::string& folder)
{
    // Failed starts and connections already closed have an empty folder name, which must not reach
    // the deletion. The false keeps it from following symbolic links, so only the links go and not
    // what they point to.
    if (!folder.empty())
        juce::File(folder).deleteRecursively(false);
}

// Ends helper processes without ever blocking the message thread: a helper gets a grace period to leave on
// its own after its socket closed, then it is killed. Reaping happens here because hosts do not wait for our
// children. Once a helper is reaped, what is left of its WebKit processes is killed (they are useless without
// it) and its private folder is removed after they are gone.
class Reaper : private juce::Timer, public juce::DeletedAtShutdown
{
public:
    ~Reaper() override
    {
        // The timer stops first, and the loop below does its work instead: up to 100 rounds of 10
        // ms, about one second for all helpers together. Those still running then are killed and
        // waited for, so no zombie stays behind in the host.
        stopTimer();
        // At shutdown helpers get a short, bounded chance to leave on their own before the kill.
        for (int attempt = 0; attempt < 100 && !pending.empty(); ++attempt)
        {
            reapEnded(juce::Time::getMillisecondCounter());
            if (!pending.empty())
                juce::Thread::sleep(10);
        }
        for (auto& entry : pending)
        {
            if (!entry.second.reaped)
            {
                ::kill(entry.first, SIGKILL);
                ::waitpid(entry.first, nullptr, 0);
            }
            killDescendants(entry.second);
            removeFolder(entry.second.folder);
        }
        clearSingletonInstance();
    }

    void add(pid_t pid, bool killNow, std::string folder, std::vector<HelperProcess> known)
    {
        // kill() and waitpid() give zero and negative numbers a meaning of their own (whole
        // process groups), so such a pid must never enter the map.
        if (pid <= 0)
        {
            removeFolder(folder);
            return;
        }
        auto& ending = pending[pid];
        ending.descendants = std::move(known);
        // The children are looked up before any kill: once the helper is dead the system gives
        // them another parent, and they could no longer be found through its pid.
        addChildren(ending.descendants, pid);
        ending.folder = std::move(folder);
        ending.deadline = juce::Time::getMillisecondCounter() + 3000;
        if (killNow)
            ::kill(pid, SIGKILL);
        startTimer(20);
    }

    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL(Reaper)

private:
    struct Ending
    {
        // Means two things in turn: until the helper is reaped, when it gets killed; afterwards,
        // when waiting for its descendants stops.
        juce::uint32 deadline = 0;
        std::string folder;
        std::vector<HelperProcess> descendants;
        bool reaped = false;
    };

    static void killDescendants(Ending& ending)
    {
        for (const auto& process : ending.descendants)
            if (isAlive(process))
                ::kill(process.pid, SIGKILL);
    }

    // One pass over the ending helpers, never blocking. Each entry first waits for the helper
    // itself, then for its descendants, and is dropped with its folder once these are gone or the
    // deadline has passed. Example: a helper added at 1000 ms that ignores its closed socket is
    // killed by the timer after 4000; if it is reaped at 4040, its descendants are killed then and
    // the folder goes by about 9040 at the latest.
    void reapEnded(juce::uint32 now)
    {
        for (auto it = pending.begin(); it != pending.end();)
        {
            auto& ending = it->second;
            if (!ending.reaped)
            {
                const auto result = ::waitpid(it->first, nullptr, WNOHANG);
                // ECHILD means there is no such child to wait for any more, for instance because
                // the host collected it. It counts as reaped, or the entry would stay forever.
                if (result == it->first || (result < 0 && errno == ECHILD))
                {
                    ending.reaped = true;
                    ending.deadline = now + 5000; // for the WebKit processes to go
                    killDescendants(ending);
                }
            }
            if (ending.reaped && (now > ending.deadline || std::none_of(ending.descendants.begin(),
                                                                        ending.descendants.end(), isAlive)))
            {
                removeFolder(ending.folder);
                it = pending.erase(it);
            }
            else
                ++it;
        }
    }

    void timerCallback() override
    {
        const auto now = juce::Time::getMillisecondCounter();
        // Reaping comes before the kill below, so a helper that has just been collected is marked
        // and its pid, free for reuse by then, gets no signal.
        reapEnded(now);
        for (auto& entry : pending)
            if (!entry.second.reaped && now > entry.second.deadline)
                ::kill(entry.first, SIGKILL);
        if (pending.empty())
            stopTimer();
    }

    std::map<pid_t, Ending> pending;
};

JUCE_IMPLEMENT_SINGLETON(Reaper)

} // namespace

// Valid JSON that is not an object, such as an array or a number, is refused as well, so callers
// can read members without checking again.
std::optional<juce::var> helper::parseObject(const std::string& text)
{
    auto parsed = parseJson(text.data(), text.size(), maxJsonDepth);
    if (!parsed || parsed->getDynamicObject() == nullptr)
        return std::nullopt;
    return parsed;
}

// Allows one level less than a whole message, because the value sits inside an object that takes
// up a level itself.
std::optional<juce::var> helper::parseMemberValue(const juce::String& text)
{
    return parseJson(text, maxJsonDepth - 1);
}

std::optional<juce::int64> helper::wholeNumber(const juce::var& value)
{
    if (value.isInt() || value.isInt64())
        return static_cast<juce::int64>(value);
    if (value.isDouble())
    {
        const double number = value;
        // Accepts 3.0 as 3 and refuses 3.5, infinities and NaN. The bound lies just below 2^53
        // (about 9.007e15), up to which a double holds each whole number exactly, so the
        // conversion neither rounds nor overflows.
        if (std::isfinite(number) && std::floor(number) == number && std::abs(number) < 9.0e15)
            return static_cast<juce::int64>(number);
    }
    return std::nullopt;
}

// Text that is too long is refused, not shortened, so a cut-off value is never mistaken for a real
// one.
std::optional<juce::String> helper::boundedString(const juce::var& value, int maxLength)
{
    if (!value.isString() || value.toString().length() > maxLength)
        return std::nullopt;
    return value.toString();
}

HelperConnection::~HelperConnection()
{
    stopTimer();
    // A failed connection has nothing left to close: fail() has closed it already, and start()
    // releases what it made when it cannot finish.
    if (!failed)
        close(false);
    // A failed connection may already have been replaced by a working one for the same helper.
    auto& known = registry();
    if (const auto found = known.find(helperPath); found != known.end() && found->second.expired())
        known.erase(found);
}

// The registry holds weak references, so the helper lives as long as somebody keeps the returned
// pointer. The result may already be failed when the helper could not start; no client is told
// through helperFailed() in that case. The next call then replaces it with a new attempt.
std::shared_ptr<HelperConnection> HelperConnection::acquire(const juce::File& helper)
{
    auto& known = registry();
    const auto path = helper.getFullPathName();
    if (auto existing = known[path].lock(); existing != nullptr && !existing->failed)
        return existing;
    auto created = std::shared_ptr<HelperConnection>(new HelperConnection(path));
    known[path] = created;
    created->start(helper);
    return created;
}

juce::int64 HelperConnection::attach(Client& client)
{
    // Numbers are not handed out twice within a connection, so a late message for a closed view
    // cannot reach a newer one. The map keeps a plain pointer: the client must stay alive while
    // its entry exists.
    const auto id = nextClientId++;
    clients[id] = &client;
    return id;
}

// Records the helper's children while it still runs, since they cannot be traced to it after its
// death; close() passes the list on to the Reaper. Entries whose process has ended are dropped,
// which keeps the list short.
void HelperConnection::noteDescendants()
{
    addChildren(descendants, pid);
    descendants.erase(std::remove_if(descendants.begin(), descendants.end(),
                                     [](const HelperProcess& known) { return !isAlive(known); }),
                      descendants.end());
}

void HelperConnection::send(const juce::var& message, const void* binary, std::size_t binarySize)
{
    if (failed)
        return;
    // Messages keep their order because each one goes through the writer's queue, even when the
    // socket has room. A broken socket makes flush() call fail(), so helperFailed() may run before
    // this call returns.
    writer.push(frame::encode(juce::JSON::toString(message, true).toStdString(), binary, binarySize));
    flush();
}

std::map<juce::String, std::weak_ptr<HelperConnection>>& HelperConnection::registry()
{
    static std::map<juce::String, std::weak_ptr<HelperConnection>> connections;
    return connections;
}

void HelperConnection::start(const juce::File& helper)
{
    int pair[2];
    if (!helper.existsAsFile() || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    {
        failed = true;
        return;
    }
    folder = makePrivateFolder();
    if (folder.empty())
    {
        ::close(pair[0]);
        ::close(pair[1]);
        failed = true;
        return;
    }
    // The child's end is moved above the standard descriptors so that dup2 onto 3 always clears
    // close-on-exec.
    const int childEnd = ::fcntl(pair[1], F_DUPFD_CLOEXEC, 10);
    ::close(pair[1]);

    // The actions run in the child in the order added: standard output must point to /dev/null
    // before standard error is made a copy of it.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_adddup2(&actions, childEnd, 3);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The child would inherit the host's blocked and ignored signals. The set is used twice:
    // empty, as the mask that blocks nothing, then filled with the signals to put back to their
    // default action.
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    for (const int signal : {SIGPIPE, SIGTERM, SIGINT, SIGCHLD, SIGHUP})
        sigaddset(&signals, signal);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // Libraries injected into the host must not reach the helper.
    std::vector<std::string> environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
    {
        const std::string text(*entry);
        if (text.rfind("LD_PRELOAD=", 0) != 0 && text.rfind("LD_LIBRARY_PATH=", 0) != 0)
            environment.push_back(text);
    }
    // Pointers are taken only once the environment list is complete, since a growing vector moves
    // its strings and would leave earlier pointers dangling. Both lists must live until the spawn
    // returns.
    std::vector<char*> envp;
    for (auto& text : environment)
        envp.push_back(text.data());
    envp.push_back(nullptr);

    std::string program = helper.getFullPathName().toStdString();
    std::string socketArgument = "3", parentArgument = std::to_string(::getpid());
    std::string socketFlag = "--socket", parentFlag = "--parent", folderFlag = "--private-dir";
    char* argv[] = {program.data(),        socketFlag.data(), socketArgument.data(), parentFlag.data(),
                    parentArgument.data(), folderFlag.data(), folder.data(),         nullptr};

    const int result = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(childEnd);
    if (result != 0)
    {
        // The pid has no defined value after a failed spawn. Zero marks "no process" for close()
        // and noteDescendants().
        pid = 0;
        ::close(pair[0]);
        removeFolder(folder);
        folder.clear();
        failed = true;
        return;
    }
    fd = pair[0];
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    juce::LinuxEventLoop::registerFdCallback(fd, [this](int) { readable(); });
}

void HelperConnection::close(bool killNow)
{
    // The callback is removed before the descriptor is closed, because the number may be reused at
    // once by something else in the host. Closing the socket is also what tells the helper to
    // leave when it is not killed.
    if (fd >= 0)
    {
        juce::LinuxEventLoop::unregisterFdCallback(fd);
        ::close(fd);
        fd = -1;
    }
    if (pid > 0)
        Reaper::getInstance()->add(pid, killNow, std::move(folder), std::move(descendants));
    else
        removeFolder(folder);
    // A string or vector that was moved from has no specified content, so both are cleared. With
    // the descriptor at -1 and the pid at 0, a second call finds nothing to do.
    folder.clear();
    descendants.clear();
    pid = 0;
}

void HelperConnection::fail()
{
    if (failed)
        return;
    // Set before anything else, so that a client reacting to the failure cannot get here again,
    // its send() does nothing, and acquire() gives it a new connection instead of this one.
    failed = true;
    stopTimer();
    close(true);
    // A client may detach itself or others while it is being told. The loop therefore walks a copy
    // and checks the real map before each call, so a client that has gone is not called.
    auto current = clients;
    for (auto& entry : current)
        if (clients.count(entry.first) != 0)
            entry.second->helperFailed();
}

void HelperConnection::flush()
{
    if (!writer.flush(fd))
        fail();
    else if (writer.pending())
        startTimer(5); // the socket is full: retry shortly rather than watch for writability
    else
        stopTimer();
}

void HelperConnection::readable()
{
    // Clients called from here may let go of the last reference to this connection; it has to
    // survive until the function returns.
    const auto keepAlive = shared_from_this();
    // Frames are collected until the socket is empty and only then dispatched. If the helper sends
    // two messages and exits, both are delivered before the end is reported as a failure.
    std::vector<frame::Frame> frames;
    std::uint8_t buffer[65536];
    bool ended = false;
    for (;;)
    {
        const auto received = ::read(fd, buffer, sizeof buffer);
        if (received > 0)
        {
            if (!reader.feed(buffer, static_cast<std::size_t>(received), frames))
            {
                fail();
                return;
            }
            continue;
        }
        if (received < 0 && errno == EINTR)
            continue;
        // A full read of what is there ends with EAGAIN and leaves the connection open. Zero means
        // the helper closed its end, and any other error is treated the same way.
        ended = !(received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
        break;
    }
    for (auto& frame : frames)
    {
        // Handling the previous frame may have failed the connection; its clients have been told
        // by then and must get no further messages.
        if (failed)
            return;
        dispatch(frame.json);
    }
    if (ended)
        fail();
}

void HelperConnection::dispatch(const std::string& json)
{
    // Text that is no object, or has no "kind" of at most 64 characters, breaks the protocol and
    // ends the connection for every client. An unknown view number is normal and does not.
    const auto message = helper::parseObject(json);
    const auto kind = message ? helper::boundedString((*message)["kind"], 64) : std::nullopt;
    if (!kind)
    {
        fail();
        return;
    }
    // Messages for views that closed meanwhile, or that never existed, are dropped.
    const auto id = helper::wholeNumber((*message)["view"]);
    const auto found = id ? clients.find(*id) : clients.end();
    if (found != clients.end())
        found->second->helperMessage(*kind, *message);
    else if (*kind == helper::kind::resourceRequest)
    {
        // Still answered, so that the helper never waits on a view that is gone.
        if (const auto request = helper::wholeNumber((*message)["request"]))
        {
            auto* reply = new juce::DynamicObject;
            reply->setProperty("kind", helper::kind::resource);
            reply->setProperty("request", *request);
            reply->setProperty("status", 404);
            send(juce::var(reply), nullptr, 0);
        }
    }
}

} // namespace velto
