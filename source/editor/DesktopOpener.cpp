#include "editor/DesktopOpener.h"

#include "editor/ChildEnvironment.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace velto::desktop
{
namespace
{

// Starts the opener with its output discarded (nothing is logged) and no shell in between, so the target is
// one argument whatever it contains. Returns the child, or -1 when it could not start (none on the PATH).
pid_t spawnOpener(const juce::String& target)
{
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return -1;
    for (const int descriptor : {0, 1, 2})
        posix_spawn_file_actions_addopen(&actions, descriptor, "/dev/null",
                                         descriptor == 0 ? O_RDONLY : O_WRONLY, 0);
    std::string program = "xdg-open";
    std::string argument = target.toStdString();
    char* arguments[] = {program.data(), argument.data(), nullptr};
    pid_t child = -1;
    ChildEnvironment environment;
    const int error = posix_spawnp(&child, program.c_str(), &actions, nullptr, arguments, environment.get());
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? child : -1;
}

// One thread waits for every opener: it reports each outcome once, and keeps reaping openers that outlast the
// settle time so none is left a zombie while the plug-in is loaded.
class Waiter : private juce::Thread, public juce::DeletedAtShutdown
{
public:
    Waiter() : juce::Thread("Velto desktop opener") {}

    ~Waiter() override
    {
        signalThreadShouldExit();
        notify();
        stopThread(2000);
        clearSingletonInstance();
    }

    void add(const juce::String& target, Opened opened)
    {
        {
            const std::lock_guard<std::mutex> guard(lock);
            queued.push_back({target, std::move(opened)});
        }
        startThread(); // no-op once running
        notify();
    }

    JUCE_DECLARE_SINGLETON(Waiter, false)

private:
    struct Request
    {
        juce::String target;
        Opened opened;
    };
    struct Child
    {
        pid_t pid = -1;
        juce::uint32 started = 0;
        Opened opened; // empty once reported
    };

    static void report(Opened opened, bool result)
    {
        if (opened)
            juce::MessageManager::callAsync([opened = std::move(opened), result] { opened(result); });
    }

    void run() override
    {
        std::vector<Child> children;
        while (!threadShouldExit())
        {
            std::vector<Request> requests;
            {
                const std::lock_guard<std::mutex> guard(lock);
                requests.swap(queued);
            }
            for (auto& request : requests)
            {
                const auto pid = spawnOpener(request.target);
                if (pid < 0)
                    report(std::move(request.opened), false);
                else
                    children.push_back({pid, juce::Time::getMillisecondCounter(), std::move(request.opened)});
            }

            for (auto child = children.begin(); child != children.end();)
            {
                int status = 0;
                const auto done = waitpid(child->pid, &status, WNOHANG);
                if (done == child->pid || (done < 0 && errno == ECHILD))
                {
                    report(std::move(child->opened),
                           done == child->pid && WIFEXITED(status) && WEXITSTATUS(status) == 0);
                    child = children.erase(child);
                    continue;
                }
                if (child->opened &&
                    juce::Time::getMillisecondCounter() - child->started >= (juce::uint32)settleMilliseconds)
                    report(std::exchange(child->opened, {}), true);
                ++child;
            }

            // Idle until the next request; polls only while an opener runs.
            wait(children.empty() ? -1 : 20);
        }
    }

    std::mutex lock;
    std::vector<Request> queued;
};

JUCE_IMPLEMENT_SINGLETON(Waiter)

} // namespace

void open(const juce::String& target, Opened opened)
{
    Waiter::getInstance()->add(target, std::move(opened));
}

} // namespace velto::desktop
