/*
 * Shows a web page that a separate helper process renders: the view embeds the helper's window and
 * exchanges framed JSON messages with it over a socket pair. Views that name the same helper
 * program share one connection, which routes incoming messages by view id and fails its views
 * together when the socket or the protocol breaks. A view connects when it is first showing;
 * messages sent earlier wait in a list and follow the "create" message. Page loads, native calls,
 * script results and drags are matched to their answers by request number. Helpers that are done
 * pass to a timer-driven reaper. The shared state has no locks and belongs to the message thread.
 */
#include "WebView.h"

#include "JsonReader.h"

#include "../webview/Frame.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program; start() reads it to build the helper's filtered
// environment.
extern char** environ;

namespace velto
{
namespace
{

const char* const resourceRoot = "juce://juce.backend/";

// The helper is untrusted: its frames are small JSON objects (page messages are at most 1 MiB of text before
// escaping) and never carry bytes. Deeper JSON than this is refused.
constexpr std::uint32_t maxHelperJson = 4u << 20;
constexpr int maxJsonDepth = 64;
// These string limits count characters of a juce::String, not bytes of UTF-8.
constexpr int maxPathLength = 8192;
constexpr int maxUrlLength = 65536;
// 268,435,456 bytes. A larger resource is answered with 404, not cut short.
constexpr std::size_t maxResourceBytes = 256u << 20;

// Tests the root as a prefix but the blank page as a whole string, so "about:blank#x" is refused.
// The blank page is what updateEmbedding loads to unload a hidden view.
bool isNavigable(const juce::String& url)
{
    return url.startsWith(resourceRoot) || url == "about:blank";
}

// Untrusted JSON text with an object at the top.
std::optional<juce::var> parseObject(const std::string& text)
{
    auto parsed = parseJson(text.data(), text.size(), maxJsonDepth);
    // Valid JSON such as "[1]" or "5" is refused as well, because callers look up members by name
    // straight away.
    if (!parsed || parsed->getDynamicObject() == nullptr)
        return std::nullopt;
    return parsed;
}

// Accepts a number in whichever form the parser stored it: 5 and 5.0 both give 5, while 5.5, a
// string, or the void value of an absent member gives nothing.
std::optional<juce::int64> wholeNumber(const juce::var& value)
{
    if (value.isInt() || value.isInt64())
        return static_cast<juce::int64>(value);
    if (value.isDouble())
    {
        const double number = value;
        // The bound lies just below 2^53 (about 9.007e15), up to which a double holds whole
        // numbers exactly; it also keeps the cast within the range of int64.
        if (std::isfinite(number) && std::floor(number) == number && std::abs(number) < 9.0e15)
            return static_cast<juce::int64>(number);
    }
    return std::nullopt;
}

// Text over the limit is refused as a whole rather than shortened; exactly maxLength characters
// still pass. An absent member is not a string and gives nothing too.
std::optional<juce::String> boundedString(const juce::var& value, int maxLength)
{
    if (!value.isString() || value.toString().length() > maxLength)
        return std::nullopt;
    return value.toString();
}

// A process of the helper's tree, known by its start time too, so that a reused process id is never taken for
// it.
struct Process
{
    pid_t pid = 0;
    // In clock ticks since boot, as the kernel reports it; it is only compared for equality.
    unsigned long long started = 0;
};

// The start time and parent of a live process (zombies count as ended).
std::optional<std::pair<unsigned long long, pid_t>> processStatus(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    char text[1024];
    // One byte stays free for the terminator that the string functions below need.
    const auto got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0)
        return std::nullopt;
    text[got] = '\0';
    // The process name stands in parentheses and may itself contain spaces or ")", so the search
    // runs from the end: in "42 (a) b) S 7" the last ")" is the one that closes the name.
    const char* close = std::strrchr(text, ')');
    if (close == nullptr || close[1] == '\0')
        return std::nullopt;
    // After the name: state ppid ... starttime is the 20th field after the state.
    char state = 0;
    int parent = 0;
    // close + 2 steps over the ")" and the space to the state letter. The check above makes sure
    // that this is at most the terminator, where sscanf matches nothing.
    if (std::sscanf(close + 2, "%c %d", &state, &parent) != 2 || state == 'Z' || state == 'X')
        return std::nullopt;
    const char* field = close + 2;
    // Each pass moves to just after the next space. From the state, field 3 of the line, 19 passes
    // reach field 22, the start time; a line that ends early leaves a null pointer.
    for (int skip = 0; skip < 19 && field != nullptr; ++skip)
        if ((field = std::strchr(field, ' ')) != nullptr)
            ++field;
    if (field == nullptr)
        return std::nullopt;
    return std::make_pair(std::strtoull(field, nullptr, 10), static_cast<pid_t>(parent));
}

// False for a process that ended, for a zombie, and for a pid that now belongs to a process with
// another start time.
bool isAlive(const Process& process)
{
    const auto status = processStatus(process.pid);
    return status && status->first == process.started;
}

// WebKit's network and web processes are the helper's children.
std::vector<Process> childrenOf(pid_t parent)
{
    // Found by scanning /proc for processes that name this parent, so only direct children are
    // listed, not their own children.
    std::vector<Process> found;
    // A connection without a helper has pid 0, and process 1 reports 0 as its parent; without this
    // check it would be listed as a child and could later be sent a kill.
    if (parent <= 0)
        return found;
    if (DIR* dir = ::opendir("/proc"))
    {
        while (auto* entry = ::readdir(dir))
        {
            // Names that are not numbers, such as "self", become 0 here and are skipped below.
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

// The folder the helper's toolkits write their caches into, made here so that it is removed whatever way the
// helper ends (a helper killed before it could clean up leaves it otherwise).
std::string makePrivateFolder()
{
    // TMPDIR counts only when it is an absolute path; unset, empty or relative values fall back to
    // /tmp.
    const char* temp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(temp != nullptr && *temp == '/' ? temp : "/tmp") + "/velto-webview-XXXXXX";
    // mkdtemp replaces the six X in the string itself and creates the folder for this user alone.
    // An empty return tells start() to give up.
    if (::mkdtemp(pattern.data()) == nullptr)
        return {};
    return pattern;
}

// Does nothing for an empty path, which callers pass when no folder was made. The false keeps the
// deletion from following symbolic links out of the folder.
void removeFolder(const std::string& folder)
{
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
        // The loop below takes over the timer's work, because no callbacks come while this
        // destructor holds the message thread. It lasts about a second at most: 100 rounds of 10
        // ms.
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
            // A pid that was already reaped may belong to another process by now, so only the
            // unreaped ones are killed. The blocking wait is short because SIGKILL cannot be
            // ignored.
            if (!entry.second.reaped)
            {
                ::kill(entry.first, SIGKILL);
                ::waitpid(entry.first, nullptr, 0);
            }
            killDescendants(entry.second);
            removeFolder(entry.second.folder);
        }
        // Resets the singleton's static pointer, which would otherwise still point at this deleted
        // object.
        clearSingletonInstance();
    }

    // Takes over a helper whose socket the caller has closed. `known` holds the children noted
    // while the helper ran, which matters when it has already crashed and its children have a new
    // parent.
    void add(pid_t pid, bool killNow, std::string folder, std::vector<Process> known)
    {
        // To kill and waitpid a pid of 0 or below means a group of processes, so it must never
        // enter the map.
        if (pid <= 0)
        {
            removeFolder(folder);
            return;
        }
        auto& ending = pending[pid];
        ending.descendants = std::move(known);
        // The children are read before the kill below, since they stop being the helper's children
        // once it dies. Those already known by pid are not added twice.
        for (const auto& child : childrenOf(pid))
            if (std::none_of(ending.descendants.begin(), ending.descendants.end(),
                             [&](const Process& p) { return p.pid == child.pid; }))
                ending.descendants.push_back(child);
        ending.folder = std::move(folder);
        ending.deadline = juce::Time::getMillisecondCounter() + 3000;
        if (killNow)
            ::kill(pid, SIGKILL);
        // The timer stops itself once nothing is pending, so each addition starts it again.
        startTimer(20);
    }

    // This kind of JUCE singleton is created without a lock, so getInstance must stay on the
    // message thread, where the timer callbacks run as well.
    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL(Reaper)

private:
    struct Ending
    {
        // Has two meanings in turn: until the helper is reaped, the time after which it is killed;
        // from then on, the time after which its folder is removed even if descendants remain.
        juce::uint32 deadline = 0;
        std::string folder;
        std::vector<Process> descendants;
        bool reaped = false;
    };

    // Compares the start time just before each kill, so a pid that passed to another process is
    // left alone.
    static void killDescendants(Ending& ending)
    {
        for (const auto& process : ending.descendants)
            if (isAlive(process))
                ::kill(process.pid, SIGKILL);
    }

    // Moves each entry through two stages: collect the helper's exit, then wait for its
    // descendants. An entry can pass both in one call.
    void reapEnded(juce::uint32 now)
    {
        for (auto it = pending.begin(); it != pending.end();)
        {
            auto& ending = it->second;
            if (!ending.reaped)
            {
                const auto result = ::waitpid(it->first, nullptr, WNOHANG);
                // With WNOHANG the result is 0 while the helper still runs. ECHILD means the exit
                // was already collected elsewhere, for example by a host that ignores SIGCHLD;
                // without that case the entry would stay pending for good.
                if (result == it->first || (result < 0 && errno == ECHILD))
                {
                    ending.reaped = true;
                    ending.deadline = now + 5000; // for the WebKit processes to go
                    killDescendants(ending);
                }
            }
            // none_of is true for an empty list, so a helper without descendants is finished at
            // once. Otherwise, with the reaping at 10,000 ms, the entry goes when the last
            // descendant has ended or when the time passes 15,000 ms.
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
        // Reaping comes first, so that a helper that left on its own within its time is not
        // signalled below. An overdue one is killed again on each tick until waitpid collects it.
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

//==============================================================================
// One helper process and its socket, shared by every view of this process that uses the same helper program.
class WebView::Connection : public std::enable_shared_from_this<Connection>, private juce::Timer
{
public:
    // A failed connection has nothing left to close: fail() did it, or start() released everything
    // itself. Otherwise the helper gets the reaper's grace period.
    ~Connection() override
    {
        stopTimer();
        if (!failed)
            close(false);
        // A failed connection may already have been replaced by a working one for the same helper.
        auto& known = registry();
        // This object's own weak pointer has expired by the time its destructor runs, so an entry
        // that is still alive belongs to a successor and must stay.
        if (const auto found = known.find(helperPath); found != known.end() && found->second.expired())
            known.erase(found);
    }

    // The registry holds weak pointers, so the views alone keep a connection alive and the last
    // one to go ends the helper. A failed connection is replaced, not revived. The result may have
    // failed already in start(), so callers check hasFailed().
    static std::shared_ptr<Connection> acquire(const juce::File& helper)
    {
        auto& known = registry();
        const auto path = helper.getFullPathName();
        if (auto existing = known[path].lock(); existing != nullptr && !existing->failed)
            return existing;
        // make_shared cannot reach the private constructor, hence the plain new.
        auto created = std::shared_ptr<Connection>(new Connection(path));
        known[path] = created;
        created->start(helper);
        return created;
    }

    bool hasFailed() const noexcept { return failed; }
    // Gives 0 when the helper never started or has been handed to the reaper.
    pid_t getPid() const noexcept { return pid; }

    // Ids count up and are not reused within a connection, so a late message for a closed view
    // cannot reach a newer one. The pointer is not owned: a view must detach before it is
    // destroyed.
    juce::int64 attach(WebView& view)
    {
        const auto id = nextViewId++;
        views[id] = &view;
        return id;
    }

    void detach(juce::int64 id) { views.erase(id); }

    // Remembers the helper's WebKit processes while they are its children: after a crash of the helper they
    // are orphans, and the reaper could no longer find them.
    void noteDescendants()
    {
        // Adds the current children to those remembered, since a later crash would hide them.
        for (const auto& child : childrenOf(pid))
            if (std::none_of(descendants.begin(), descendants.end(),
                             [&](const Process& known) { return known.pid == child.pid; }))
                descendants.push_back(child);
        // Ended processes are dropped so that the list does not grow with each web process that
        // comes and goes.
        descendants.erase(std::remove_if(descendants.begin(), descendants.end(),
                                         [](const Process& known) { return !isAlive(known); }),
                          descendants.end());
    }

    // A write error makes flush() call fail(), so the views' failure callbacks can run before this
    // returns.
    void send(const juce::var& message, const void* binary, std::size_t binarySize)
    {
        if (failed)
            return;
        writer.push(frame::encode(juce::JSON::toString(message, true).toStdString(), binary, binarySize));
        flush();
    }

private:
    explicit Connection(juce::String path) : helperPath(std::move(path)) {}

    // Created on first use and shared by acquire() and the destructor; there is no lock, so both
    // must run on the message thread.
    static std::map<juce::String, std::weak_ptr<Connection>>& registry()
    {
        static std::map<juce::String, std::weak_ptr<Connection>> connections;
        return connections;
    }

    // Either ends with pid, fd and folder set, or releases what it opened and sets `failed`. No
    // view is attached yet, so there is nobody to notify.
    void start(const juce::File& helper)
    {
        int pair[2];
        // pair[0] stays here and pair[1] becomes the helper's end. Close-on-exec keeps both out of
        // other programs the host starts; a stray copy of our end would keep the helper from
        // seeing the socket close.
        if (!helper.existsAsFile() || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        {
            failed = true;
            return;
        }
        // Made before the spawn because its path is one of the helper's arguments.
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

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // These actions run in the child in the order they are added. Input comes from /dev/null,
        // output goes there, and descriptor 2 copies 1, so the helper does not touch the host's
        // terminal or pipes.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_adddup2(&actions, childEnd, 3);

        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t signals;
        sigemptyset(&signals);
        // A spawned process inherits the calling thread's signal mask, so an empty one is set. The
        // attribute copies the set, which is why the same variable can be filled for the next
        // call.
        posix_spawnattr_setsigmask(&attributes, &signals);
        // Ignored signals stay ignored across exec, so these are put back to their defaults
        // whatever the host chose.
        for (const int signal : {SIGPIPE, SIGTERM, SIGINT, SIGCHLD, SIGHUP})
            sigaddset(&signals, signal);
        posix_spawnattr_setsigdefault(&attributes, &signals);
        // The two sets above take effect only with their flags.
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

        // Libraries injected into the host must not reach the helper.
        std::vector<std::string> environment;
        for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
        {
            // The "=" is part of the comparison, so a variable whose name merely begins the same
            // way, such as LD_PRELOAD_X, is kept.
            const std::string text(*entry);
            if (text.rfind("LD_PRELOAD=", 0) != 0 && text.rfind("LD_LIBRARY_PATH=", 0) != 0)
                environment.push_back(text);
        }
        // Filled only after `environment` is complete: these are pointers into its strings, and a
        // growing vector could move them.
        std::vector<char*> envp;
        for (auto& text : environment)
            envp.push_back(text.data());
        envp.push_back(nullptr);

        // argv needs writable characters that last through the call, hence the named strings. The
        // "3" must match the descriptor that the dup2 action above creates.
        std::string program = helper.getFullPathName().toStdString();
        std::string socketArgument = "3", parentArgument = std::to_string(::getpid());
        std::string socketFlag = "--socket", parentFlag = "--parent", folderFlag = "--private-dir";
        char* argv[] = {program.data(),        socketFlag.data(), socketArgument.data(), parentFlag.data(),
                        parentArgument.data(), folderFlag.data(), folder.data(),         nullptr};

        // posix_spawn returns the error number itself and does not report through errno. The
        // program is given by its full path, so PATH plays no part.
        const int result = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        ::close(childEnd);
        if (result != 0)
        {
            // The value of pid is unspecified after a failed spawn; 0 keeps close() and the reaper
            // from acting on it.
            pid = 0;
            ::close(pair[0]);
            removeFolder(folder);
            folder.clear();
            failed = true;
            return;
        }
        // Our end becomes non-blocking, because readable() reads until nothing is left and a full
        // socket must not stall the message thread.
        fd = pair[0];
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        // The callback holds a plain `this`, so close() has to unregister it before the object
        // goes away.
        juce::LinuxEventLoop::registerFdCallback(fd, [this](int) { readable(); });
    }

    // May be called again: with fd at -1, pid at 0 and an empty folder it does nothing.
    void close(bool killNow)
    {
        if (fd >= 0)
        {
            // Unregistered before the close, since the system may give the same descriptor number
            // to something else right after.
            juce::LinuxEventLoop::unregisterFdCallback(fd);
            ::close(fd);
            fd = -1;
        }
        if (pid > 0)
            Reaper::getInstance()->add(pid, killNow, std::move(folder), std::move(descendants));
        else
            removeFolder(folder);
        // Moving leaves these members with unspecified contents, so both are emptied.
        folder.clear();
        descendants.clear();
        pid = 0;
    }

    void fail()
    {
        if (failed)
            return;
        // Set before anything else, so that sends and further failures from the callbacks below
        // return at once.
        failed = true;
        stopTimer();
        close(true);
        // A view's failure callbacks may delete or reload other views, which changes `views`. The
        // loop therefore walks a copy and looks each id up again: if view 1 deletes view 2, only
        // view 3 is still told.
        auto current = views;
        for (auto& entry : current)
            if (views.count(entry.first) != 0)
                entry.second->fail();
    }

    void flush()
    {
        // A false result is treated as a lost connection; after a true one, bytes may still wait
        // for room in the socket.
        if (!writer.flush(fd))
            fail();
        else if (writer.pending())
            startTimer(5); // the socket is full: retry shortly rather than watch for writability
        else
            stopTimer();
    }

    void timerCallback() override { flush(); }

    void readable()
    {
        // A handler may delete the last view and with it the last owner of this connection, while
        // this method still uses its members.
        const auto keepAlive = shared_from_this();
        // The socket is drained first and the frames are handled afterwards, so no handler can
        // close the descriptor in the middle of the reading loop.
        std::vector<frame::Frame> frames;
        std::uint8_t buffer[65536];
        bool ended = false;
        for (;;)
        {
            const auto received = ::read(fd, buffer, sizeof buffer);
            if (received > 0)
            {
                // A frame the reader refuses ends the connection, and the complete frames gathered
                // in this call are dropped with it.
                if (!reader.feed(buffer, static_cast<std::size_t>(received), frames))
                {
                    fail();
                    return;
                }
                continue;
            }
            if (received < 0 && errno == EINTR)
                continue;
            // A read of 0 bytes means that the helper closed its end; errors count as the end too,
            // except those that only say there is nothing to read now.
            ended = !(received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
            break;
        }
        for (auto& frame : frames)
        {
            // An earlier frame's handler may have failed the connection, which makes the remaining
            // frames void.
            if (failed)
                return;
            dispatch(frame.json);
        }
        // Left until after the loop, so that messages the helper sent just before it ended are
        // still handled.
        if (ended)
            fail();
    }

    void dispatch(const std::string& json)
    {
        // Text that is not a JSON object, or has no usable "kind", fails the connection for every
        // view on it. A bad member inside a known kind is left to the view to judge.
        const auto message = parseObject(json);
        const auto kind = message ? boundedString((*message)["kind"], 64) : std::nullopt;
        if (!kind)
        {
            fail();
            return;
        }
        // Messages for views that closed meanwhile, or that never existed, are dropped.
        const auto id = wholeNumber((*message)["view"]);
        const auto found = id ? views.find(*id) : views.end();
        if (found != views.end())
            found->second->handleMessage(*kind, *message);
        else if (*kind == "resourceRequest")
        {
            // Still answered, so that the helper never waits on a view that is gone.
            if (const auto request = wholeNumber((*message)["request"]))
            {
                // There is no view to name, so the reply has no "view" member and carries the
                // request number alone.
                auto* reply = new juce::DynamicObject;
                reply->setProperty("kind", "resource");
                reply->setProperty("request", *request);
                reply->setProperty("status", 404);
                send(juce::var(reply), nullptr, 0);
            }
        }
    }

    juce::String helperPath;
    std::string folder;
    std::vector<Process> descendants;
    pid_t pid = 0;
    int fd = -1;
    // Does not go back to false: a new start comes from acquire(), which makes another connection.
    bool failed = false;
    juce::int64 nextViewId = 1;
    std::map<juce::int64, WebView*> views;
    frame::Reader reader{maxHelperJson, 0};
    frame::Writer writer;
};

//==============================================================================
WebView::Options WebView::Options::withNativeIntegrationEnabled(bool enabled) const
{
    // Each of these setters changes a copy and returns it, so calls can be chained and the
    // original options stay as they were.
    auto copy = *this;
    copy.nativeIntegration = enabled;
    return copy;
}

WebView::Options WebView::Options::withKeepPageLoadedWhenBrowserIsHidden() const
{
    auto copy = *this;
    copy.keepLoaded = true;
    return copy;
}

WebView::Options WebView::Options::withResourceProvider(ResourceProvider resourceProvider) const
{
    auto copy = *this;
    copy.provider = std::move(resourceProvider);
    return copy;
}

WebView::Options WebView::Options::withNativeFunction(const juce::Identifier& name,
                                                      NativeFunction function) const
{
    auto copy = *this;
    // Appended without a check for duplicates: handlePageMessage calls the first callable entry
    // with a matching name, so a later one of the same name is not reached.
    copy.functions.emplace_back(name, std::move(function));
    return copy;
}

WebView::Options WebView::Options::withInitialisationData(juce::StringRef name, const juce::var& value) const
{
    auto copy = *this;
    // A second value under the same name replaces the first.
    copy.initialisationData.set(juce::Identifier(juce::String(name)), value);
    return copy;
}

WebView::Options WebView::Options::withHelperExecutable(const juce::File& helperProgram) const
{
    auto copy = *this;
    copy.helper = helperProgram;
    return copy;
}

WebView::Options WebView::Options::withBackgroundColour(juce::Colour colour) const
{
    auto copy = *this;
    // Made opaque because the component declares itself opaque and the helper is sent only red,
    // green and blue: 0x80112233 becomes 0xff112233 and goes out as "#112233".
    copy.background = colour.withAlpha(1.0f);
    return copy;
}

//==============================================================================
WebView::WebView(const Options& viewOptions) : options(viewOptions)
{
    setOpaque(true);
    // The keyboard belongs to the embedded window, not to this component around it.
    setWantsKeyboardFocus(false);
    reloadButton.setComponentID(reloadButtonId);
    reloadButton.setColour(juce::TextButton::buttonColourId, juce::Colour(0xff2a2d36));
    reloadButton.setColour(juce::TextButton::textColourOffId, juce::Colour(0xffd8dae0));
    reloadButton.onClick = [this] { reload(); };
    // Added without being made visible; fail() shows it.
    addChildComponent(reloadButton);
}

// Runs when the view is first shown (and again on a reload): hosts and the framework make editors only to
// look at them, and those never cost a helper.
void WebView::start()
{
    // updateEmbedding calls this on each pass while the view is showing, so repeated calls must do
    // nothing.
    if (helperStarted || failed)
        return;
    // From here on send() passes messages to the connection instead of queueing them.
    helperStarted = true;
    // Without a helper in the options, the one next to the current binary is used; in a plug-in
    // that is the plug-in's own file, not the host's.
    const auto helper = options.helper != juce::File()
                            ? options.helper
                            : juce::File::getSpecialLocation(juce::File::currentExecutableFile)
                                  .getSiblingFile("velto-webview");
    connection = Connection::acquire(helper);
    if (connection->hasFailed())
    {
        // The queued messages cannot be delivered any more. The address survives in lastUrl, which
        // is what reload() uses.
        unsent.clear();
        fail();
        return;
    }
    // Needed before the first send, which stamps this id on the message.
    viewId = connection->attach(*this);

    auto* create = new juce::DynamicObject;
    create->setProperty("kind", "create");
    create->setProperty("background", "#" + options.background.toDisplayString(false));
    if (options.nativeIntegration)
    {
        auto* data = new juce::DynamicObject;
        juce::Array<juce::var> names;
        for (const auto& function : options.functions)
            names.add(function.first.toString());
        data->setProperty("__juce__platform", juce::Array<juce::var>{"linux"});
        data->setProperty("__juce__functions", names);
        data->setProperty("__juce__registeredGlobalEventIds", juce::Array<juce::var>{});
        // Set after the built-in entries, so an option with one of their names would replace that
        // entry.
        for (const auto& entry : options.initialisationData)
            data->setProperty(entry.name, entry.value);
        // Sent as JSON text inside a string member, not as a nested object.
        create->setProperty("init", juce::JSON::toString(juce::var(data), true));
    }
    send(create);
    // "create" must go out before these, since they concern a view the helper does not know until
    // then. The list is taken out first because a failing send can run callbacks that change
    // `unsent`.
    auto waiting = std::move(unsent);
    unsent.clear();
    for (auto& message : waiting)
        send(message);
}

// Script and drag callbacks that still wait are dropped without being called.
WebView::~WebView()
{
    // Lets go of the helper's window before the helper is told to destroy it.
    embedded.reset();
    if (connection != nullptr)
    {
        if (!failed)
        {
            auto* destroy = new juce::DynamicObject;
            destroy->setProperty("kind", "destroy");
            send(destroy);
        }
        connection->detach(viewId);
    }
}

// Works only after a failure. It resets the view to its state before the start, queues the last
// address and lets updateEmbedding start again, at once if the view is showing or otherwise when
// it next is.
void WebView::reload()
{
    if (!failed)
        return;
    // Held until the new start, so that a helper that still runs (only the page's web process died) serves
    // the new page too.
    const auto previous = std::move(connection);
    if (previous != nullptr)
        previous->detach(viewId);
    connection.reset();
    // Must come before goToURL, because send() discards messages while the view has failed.
    failed = false;
    helperStarted = false;
    windowHidden = false;
    pageVisible = false;
    unsent.clear();
    reloadButton.setVisible(false);
    ++pageGeneration; // answers meant for the page that died never reach the new one
    if (lastUrl.isNotEmpty() && !unloadedWhileHidden)
    {
        // goToURL assigns its argument to lastUrl, so it gets a copy. helperStarted is false here,
        // so the message waits and follows the new "create".
        const auto url = lastUrl;
        goToURL(url);
    }
    repaint();
    updateEmbedding();
}

juce::String WebView::getResourceProviderRoot()
{
    return resourceRoot;
}

int WebView::getHelperProcessId() const noexcept
{
    return connection != nullptr ? static_cast<int>(connection->getPid()) : 0;
}

void WebView::send(juce::DynamicObject::Ptr message, const void* binary, std::size_t binarySize)
{
    // Dropped without notice; callers that owe someone an answer check `failed` themselves.
    if (failed)
        return;
    if (!helperStarted)
    {
        // Only the view's own requests come before the start; nothing carries bytes yet.
        jassert(binarySize == 0);
        unsent.push_back(message);
        return;
    }
    if (connection == nullptr)
        return;
    // Stamped here and not when the message is made, because a queued message is older than its
    // view id.
    message->setProperty("view", viewId);
    connection->send(juce::var(message.get()), binary, binarySize);
}

void WebView::goToURL(const juce::String& url)
{
    // Remembered even when the view has failed and the message is dropped, so that reload() goes
    // to the latest address asked for.
    lastUrl = url;
    unloadedWhileHidden = false;
    auto* navigate = new juce::DynamicObject;
    navigate->setProperty("kind", "navigate");
    navigate->setProperty("url", url);
    send(navigate);
}

// Events for a page that is not visible are dropped, not kept for later; onShown is the moment to
// send current values again.
void WebView::emitEventIfBrowserIsVisible(const juce::Identifier& eventId, const juce::var& object)
{
    if (!isPageVisible())
        return;
    auto* emit = new juce::DynamicObject;
    emit->setProperty("kind", "emit");
    emit->setProperty("event", eventId.toString());
    emit->setProperty("payload", juce::JSON::toString(object, true));
    send(emit);
}

void WebView::evaluateJavascript(const juce::String& script,
                                 std::function<void(const EvaluationResult&)> callback)
{
    // On a failed view the callback runs before this method returns.
    if (failed)
    {
        if (callback)
            callback({std::nullopt, failureMessage});
        return;
    }
    const auto request = nextEvaluation++;
    // Stored before sending, because a failing send runs fail(), which answers the entries it
    // finds here.
    evaluations[request] = std::move(callback);
    auto* evaluate = new juce::DynamicObject;
    evaluate->setProperty("kind", "evaluate");
    evaluate->setProperty("request", request);
    evaluate->setProperty("script", script);
    send(evaluate);
}

bool WebView::isPageVisible() const noexcept
{
    return pageVisible;
}

// An override can only narrow the choice: handleNavigation still demands an address that
// isNavigable accepts.
bool WebView::pageAboutToLoad(const juce::String&)
{
    return true;
}

void WebView::pageFinishedLoading(const juce::String&) {}

void WebView::newWindowAttemptingToLoad(const juce::String&) {}

void WebView::addPointerListener(PointerListener* listener)
{
    // Null and repeated listeners are ignored, so a listener hears each pointer event once.
    if (listener != nullptr &&
        std::find(pointerListeners.begin(), pointerListeners.end(), listener) == pointerListeners.end())
        pointerListeners.push_back(listener);
}

// The list holds plain pointers, so a listener must be removed before it is destroyed.
void WebView::removePointerListener(PointerListener* listener)
{
    pointerListeners.erase(std::remove(pointerListeners.begin(), pointerListeners.end(), listener),
                           pointerListeners.end());
}

void WebView::setPointerMotionCaptured(bool captured)
{
    auto* capture = new juce::DynamicObject;
    capture->setProperty("kind", "captureMotion");
    capture->setProperty("on", captured);
    send(capture);
}

void WebView::startFileDrag(const juce::File& file, std::function<void(bool)> started,
                            std::function<void(juce::Point<int>)> ended)
{
    // A drag needs a button that the pointer messages reported as held; otherwise the refusal is
    // reported at once.
    if (failed || !leftButtonDown)
    {
        if (started)
            started(false);
        return;
    }
    const auto request = nextDragRequest++;
    // `started` receives the outcome; `ended` follows only for a drag that really began. The entry
    // is stored before sending so that fail() can find it.
    drags[request] = {std::move(started), std::move(ended), false};
    auto* drag = new juce::DynamicObject;
    drag->setProperty("kind", "startDrag");
    drag->setProperty("request", request);
    drag->setProperty("file", file.getFullPathName());
    send(drag);
}

// Every member is checked before use. A message with an unknown kind, or without the request
// number its kind needs, matches no branch and is ignored.
void WebView::handleMessage(const juce::String& kind, const juce::var& message)
{
    const auto request = wholeNumber(message["request"]);
    if (kind == "created")
    {
        const auto window = wholeNumber(message["window"]);
        // X window ids are nonzero 32-bit numbers. While a window is embedded, a further "created"
        // is ignored.
        if (window && *window > 0 && *window <= 0xffffffffLL && embedded == nullptr)
            embed(static_cast<unsigned long>(*window));
    }
    else if (kind == "resourceRequest" && request)
    {
        const auto path = boundedString(message["path"], maxPathLength);
        // A missing or overlong path becomes an empty one, which serveResource answers with 404,
        // so the request still gets its reply.
        serveResource(*request, path.value_or(juce::String()));
    }
    else if (kind == "navigation" && request)
    {
        if (const auto url = boundedString(message["url"], maxUrlLength))
            handleNavigation(*request, *url);
    }
    else if (kind == "newWindow")
    {
        if (const auto url = boundedString(message["url"], maxUrlLength))
            newWindowAttemptingToLoad(*url);
    }
    else if (kind == "loaded")
    {
        // A finished load is a good moment to note the web processes, as they are running by then.
        if (connection != nullptr)
            connection->noteDescendants();
        if (const auto url = boundedString(message["url"], maxUrlLength))
            pageFinishedLoading(*url);
    }
    else if (kind == "visibility")
    {
        if (message["shown"].isBool())
        {
            windowHidden = !static_cast<bool>(message["shown"]);
            updateVisibility();
        }
    }
    else if (kind == "message")
    {
        if (const auto body = boundedString(message["body"], 1 << 20); body && options.nativeIntegration)
            handlePageMessage(*body);
    }
    else if (kind == "pointer")
    {
        const auto type = boundedString(message["type"], 16);
        const auto x = wholeNumber(message["x"]), y = wholeNumber(message["y"]);
        if (!type || !x || !y)
            return;
        // Clamped before the cast, since an int could not hold every int64: 5,000,000,000 becomes
        // 100,000.
        PointerEvent event{
            PointerEvent::Kind::motion,
            fromHelperPixels({static_cast<int>(juce::jlimit<juce::int64>(-100000, 100000, *x)),
                              static_cast<int>(juce::jlimit<juce::int64>(-100000, 100000, *y))})};
        if (*type == "press")
            event.kind = PointerEvent::Kind::press;
        else if (*type == "release")
            event.kind = PointerEvent::Kind::release;
        else if (*type != "motion")
            return;
        // A press or a motion marks the button as held and a release clears it; startFileDrag
        // depends on this.
        leftButtonDown = event.kind != PointerEvent::Kind::release;
        // A press gives the page the keyboard, as a press on any control does. The toolkit asks for the focus
        // only when its own focused widget changes, so without this a page that lost the keyboard to another
        // window part stays deaf to typing after the click.
        if (event.kind == PointerEvent::Kind::press && embedded != nullptr &&
            !embedded->hasKeyboardFocus(false))
            embedded->grabKeyboardFocus();
        // A listener may remove listeners or delete the view while it is told.
        juce::Component::SafePointer<WebView> safe(this);
        // Iterates over a copy, and looks each listener up in the live list before the call,
        // because one removed meanwhile may already be destroyed.
        const auto listeners = pointerListeners;
        for (auto* listener : listeners)
        {
            if (safe == nullptr)
                return;
            if (std::find(pointerListeners.begin(), pointerListeners.end(), listener) !=
                pointerListeners.end())
                listener->webViewPointer(*this, event);
        }
    }
    else if ((kind == "dragStarted" || kind == "dragEnded") && request)
    {
        // No entry is left for a drag that has finished or that fail() has already answered.
        const auto found = drags.find(*request);
        if (found == drags.end())
            return;
        if (kind == "dragStarted" && !found->second.begun)
        {
            const bool started = message["started"].isBool() && static_cast<bool>(message["started"]);
            // The callback is moved out and the entry settled before the call, because the
            // callback may start another drag or delete the view.
            auto callback = std::move(found->second.started);
            if (started)
                found->second.begun = true;
            else
                drags.erase(found);
            // After a refused drag a new press or motion has to arrive before another drag can be
            // started.
            if (!started)
                leftButtonDown = false;
            if (callback)
                callback(started);
        }
        else if (kind == "dragEnded" && found->second.begun)
        {
            // Missing coordinates count as 0. Unlike pointer positions, these do not pass through
            // fromHelperPixels.
            const auto x = wholeNumber(message["x"]), y = wholeNumber(message["y"]);
            auto callback = std::move(found->second.ended);
            drags.erase(found);
            leftButtonDown = false;
            if (callback)
                callback({static_cast<int>(juce::jlimit<juce::int64>(-100000, 100000, x.value_or(0))),
                          static_cast<int>(juce::jlimit<juce::int64>(-100000, 100000, y.value_or(0)))});
        }
    }
    else if (kind == "evaluated" && request)
    {
        const auto found = evaluations.find(*request);
        if (found == evaluations.end())
            return;
        auto callback = std::move(found->second);
        // Removed before the callback runs, so a second answer with the same number finds nothing.
        evaluations.erase(found);
        EvaluationResult outcome;
        if (const auto json = boundedString(message["json"], 1 << 20))
        {
            // Any value, not only an object, held to the depth it would have as a message's member.
            if (const auto value = parseJson(*json, maxJsonDepth - 1))
                outcome.result = *value;
            else
                outcome.error = "The script's value could not be read.";
        }
        else
        {
            // Reached when "json" is absent, not a string, or longer than 1,048,576 characters.
            outcome.error = boundedString(message["error"], 4096).value_or("The script failed.");
        }
        if (callback)
            callback(outcome);
    }
    else if (kind == "crashed")
    {
        // Sent before fail(), after which send() would drop it. Only this view fails: the helper
        // itself still runs and may serve others.
        auto* destroy = new juce::DynamicObject;
        destroy->setProperty("kind", "destroy");
        send(destroy);
        fail();
    }
}

void WebView::handleNavigation(juce::int64 request, const juce::String& url)
{
    juce::Component::SafePointer<WebView> safe(this);
    // pageAboutToLoad is asked first, so it also hears of addresses that isNavigable then refuses.
    // It may delete the view, hence the check below.
    const bool allowed = pageAboutToLoad(url) && isNavigable(url);
    if (safe == nullptr)
        return;
    // A refused navigation leaves the current page in place, so its pending completions stay
    // valid.
    if (allowed)
        ++pageGeneration; // completions for the previous page never reach the next one
    auto* decision = new juce::DynamicObject;
    decision->setProperty("kind", "decision");
    decision->setProperty("request", request);
    decision->setProperty("allow", allowed);
    send(decision);
}

void WebView::serveResource(juce::int64 request, const juce::String& path)
{
    std::optional<Resource> resource;
    if (options.provider && path.startsWith("/"))
        resource = options.provider(path);
    auto* reply = new juce::DynamicObject;
    reply->setProperty("kind", "resource");
    reply->setProperty("request", request);
    // An empty resource still counts as found and is sent with status 200.
    if (resource && resource->data.size() <= maxResourceBytes)
    {
        reply->setProperty("status", 200);
        reply->setProperty("mime", resource->mimeType);
        // The bytes travel beside the JSON in the same frame, without being escaped into it.
        send(reply, resource->data.data(), resource->data.size());
    }
    else
    {
        reply->setProperty("status", 404);
        send(reply);
    }
}

void WebView::handlePageMessage(const juce::String& body)
{
    const auto text = body.toStdString();
    const auto message = parseObject(text);
    // Only calls of native functions are handled; other events from the page are ignored.
    if (!message || (*message)["eventId"].toString() != "__juce__invoke")
        return;
    const auto payload = (*message)["payload"];
    const auto name = boundedString(payload["name"], 256);
    const auto* params = payload["params"].getArray();
    const auto resultId = wholeNumber(payload["resultId"]);
    if (!name || params == nullptr || !resultId || !juce::Identifier::isValidIdentifier(*name))
        return;
    for (const auto& function : options.functions)
    {
        // An entry without a callable is passed over, and the search goes on to a later one of the
        // same name.
        if (function.first.toString() != *name || !function.second)
            continue;
        juce::Component::SafePointer<WebView> safe(this);
        const auto generation = pageGeneration;
        const juce::var id(*resultId);
        // Copies of the completion share this flag, and the first call wins. It is atomic because
        // the completion may be called from any thread.
        auto once = std::make_shared<std::atomic<bool>>(false);
        function.second(*params,
                        [safe, generation, id, once](juce::var result)
                        {
                            if (once->exchange(true))
                                return;
                            auto deliver = [safe, generation, id, result]
                            {
                                if (auto* view = safe.getComponent())
                                    view->complete(generation, id, result);
                            };
                            // A completion on the message thread is delivered at once, any other
                            // is posted there. Either way the view is looked up only at delivery,
                            // as it may be gone by then.
                            if (juce::MessageManager::existsAndIsCurrentThread())
                                deliver();
                            else
                                juce::MessageManager::callAsync(std::move(deliver));
                        });
        return;
    }
}

void WebView::complete(juce::int64 generation, const juce::var& resultId, const juce::var& result)
{
    // A call made in generation 4 and completed after an allowed navigation, in generation 5, is
    // dropped here.
    if (generation != pageGeneration || failed)
        return;
    // Goes through send() and not emitEventIfBrowserIsVisible, so a hidden page still gets its
    // results.
    auto* payload = new juce::DynamicObject;
    payload->setProperty("promiseId", resultId);
    payload->setProperty("result", result);
    auto* emit = new juce::DynamicObject;
    emit->setProperty("kind", "emit");
    emit->setProperty("event", "__juce__complete");
    emit->setProperty("payload", juce::JSON::toString(juce::var(payload), true));
    send(emit);
}

void WebView::embed(unsigned long window)
{
    // The embedded window may take the keyboard (true) but may not resize the component (false);
    // updateEmbedding sets its size.
    embedded = std::make_unique<juce::XEmbedComponent>(window, true, false);
    updateEmbedding();
}

void WebView::fail()
{
    if (failed)
        return;
    // The state is settled before any callback runs, so callbacks that use the view already meet a
    // failed one, or may reload it.
    failed = true;
    leftButtonDown = false;
    pageVisible = false;
    embedded.reset();
    reloadButton.setVisible(true);
    resized();
    // Both maps are emptied before the callbacks, so that entries added by a callback after a
    // reload are not mixed with the old ones.
    auto pending = std::move(drags);
    drags.clear();
    auto scripts = std::move(evaluations);
    evaluations.clear();
    juce::Component::SafePointer<WebView> safe(this);
    for (auto& entry : scripts)
    {
        if (entry.second)
            entry.second({std::nullopt, failureMessage});
        if (safe == nullptr)
            return;
    }
    for (auto& entry : pending)
    {
        // A drag that never began is reported as refused; one under way ends at the current mouse
        // position.
        if (!entry.second.begun && entry.second.started)
            entry.second.started(false);
        else if (entry.second.begun && entry.second.ended)
            entry.second.ended(juce::Desktop::getMousePosition());
        if (safe == nullptr)
            return;
    }
    repaint();
}

void WebView::paint(juce::Graphics& g)
{
    // Covers the whole area, as an opaque component must.
    g.fillAll(options.background);
    if (failed)
    {
        g.setColour(juce::Colour(0xffd8dae0));
        g.setFont(15.0f);
        // Keeps the text clear of the button that resized() places: at a height of 400 the text
        // ends at 204 and the button spans 220 to 252.
        g.drawFittedText(failureMessage, getLocalBounds().reduced(24).withBottom(getHeight() / 2 + 4),
                         juce::Justification::centredBottom, 3);
    }
}

// The helper's window is sized in the display's pixels: the component's bounds scaled by the host's editor
// scale (a transform above this view) and the display's own scale. Its pointer reports come back to points.
juce::Point<int> WebView::fromHelperPixels(juce::Point<int> pixels) const
{
    auto* peer = getPeer();
    // Without a window or an area there is no scale to work out, so the value passes unchanged.
    if (peer == nullptr || getWidth() <= 0 || getHeight() <= 0)
        return pixels;
    // As the embedding sizes it.
    const auto area = peer->getComponent().getLocalArea(this, getLocalBounds().toFloat());
    const auto display = (float)peer->getPlatformScaleFactor() * peer->getComponent().getDesktopScaleFactor();
    // For a view 400 points wide that covers 600 in its window on a display scaled by 2, this
    // gives 600 / 400 * 2 = 3, so helper pixel 300 becomes point 100.
    const auto scaleX = area.getWidth() / (float)getWidth() * display;
    const auto scaleY = area.getHeight() / (float)getHeight() * display;
    if (scaleX <= 0.0f || scaleY <= 0.0f)
        return pixels;
    return {juce::roundToInt((float)pixels.x / scaleX), juce::roundToInt((float)pixels.y / scaleY)};
}

void WebView::resized()
{
    reloadButton.setBounds(juce::Rectangle<int>(150, 32).withCentre({getWidth() / 2, getHeight() / 2 + 36}));
    updateEmbedding();
}

void WebView::visibilityChanged()
{
    updateEmbedding();
}

void WebView::parentHierarchyChanged()
{
    // isShowing depends on the parents too, so attaching to a window or leaving it can start, show
    // or hide the page.
    updateEmbedding();
}

// Hiding detaches the embedded window from the editor's window, which unmaps it; the page itself stays loaded
// unless the options say otherwise. An empty area counts as hidden (X windows cannot be 0 pixels wide).
void WebView::updateEmbedding()
{
    const bool show = !failed && isShowing() && !getLocalBounds().isEmpty();
    // May fail the view, so `failed` is tested again further down although `show` has already
    // looked at it.
    if (show)
        start();
    if (embedded != nullptr)
    {
        if (show)
        {
            // There is no embedded window until "created" arrives; embed() then calls this method
            // again.
            if (embedded->getParentComponent() != this)
                addAndMakeVisible(*embedded);
            embedded->setBounds(getLocalBounds());
        }
        else if (embedded->getParentComponent() == this)
            removeChildComponent(embedded.get());
    }
    // Keeps a view that has not been shown yet from being treated as hidden and sent to the blank
    // page.
    if (show)
        shownBefore = true;
    updateVisibility();
    if (options.keepLoaded || failed || !shownBefore)
        return;
    if (!show && !unloadedWhileHidden && lastUrl.isNotEmpty())
    {
        // goToURL overwrites lastUrl and clears unloadedWhileHidden, so both are set again after
        // the call; otherwise the next showing would bring back the blank page.
        const auto url = lastUrl;
        goToURL("about:blank");
        lastUrl = url;
        unloadedWhileHidden = true;
    }
    else if (show && unloadedWhileHidden)
        goToURL(lastUrl);
}

void WebView::updateVisibility()
{
    const bool visible =
        helperStarted && !failed && !windowHidden && isShowing() && !getLocalBounds().isEmpty();
    // Only a change goes further, so onShown runs once for each switch from hidden to visible.
    if (visible == pageVisible)
        return;
    // Set before onShown, so that events the callback emits are not dropped.
    pageVisible = visible;
    if (visible && onShown)
        onShown();
}

} // namespace velto
