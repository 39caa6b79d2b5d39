// The framework's X windowing layer and Xlib's types, as the framework's own X11 units see them.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "editor/DisplayConnection.h"

#include "editor/X11ErrorFilter.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The framework's notice of file descriptors joining or leaving its event loop, which is where a new X
// connection shows itself (its plug-in wrappers use it the same way).
#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include <dlfcn.h>

#include <atomic>
#include <map>
#include <utility>

namespace velto::display
{
namespace
{

using IOErrorHandler = int (*)(Display*);
using ExitHandler = void (*)(Display*, void*);
using SetIOErrorHandler = IOErrorHandler (*)(IOErrorHandler);
using SetIOErrorExitHandler = void (*)(Display*, ExitHandler, void*);

// The framework's connection that is guarded, and the handler that was there before ours. Read by Xlib's
// handlers on whatever thread noticed the loss.
std::atomic<Display*> guardedDisplay{nullptr};
std::atomic<IOErrorHandler> previousHandler{nullptr};

void connectionLost(Display* display);

// Xlib calls this for every broken connection of the process, then the connection's exit handler. Ours
// returns; the host's own connections go on to whatever handled them before.
int onIOError(Display* display)
{
    if (display != nullptr && display == guardedDisplay.load())
        return 0;
    const auto previous = previousHandler.load();
    return previous != nullptr ? previous(display) : 0;
}

// Instead of Xlib's exit: the connection is marked broken (further requests return at once) and the rest
// happens on the message thread.
void onConnectionLost(Display* display, void*)
{
    juce::MessageManager::callAsync([display] { connectionLost(display); });
}

class Guard : public juce::DeletedAtShutdown, private juce::LinuxEventLoopInternal::Listener
{
public:
    Guard() { juce::LinuxEventLoopInternal::registerLinuxEventLoopListener(*this); }

    ~Guard() override
    {
        juce::LinuxEventLoopInternal::deregisterLinuxEventLoopListener(*this);
        if (setHandler != nullptr && setExitHandler != nullptr)
        {
            // A handler installed after ours may have kept ours to call; it stays then.
            if (const auto current = setHandler(previousHandler.load()); current != onIOError)
                setHandler(current);
            if (auto* windowing = juce::XWindowSystem::getInstanceWithoutCreating();
                windowing != nullptr && windowing->getDisplay() == guardedDisplay.load())
                setExitHandler(windowing->getDisplay(), nullptr, nullptr); // Xlib's own again
        }
        guardedDisplay = nullptr;
        if (library != nullptr)
            ::dlclose(library);
        clearSingletonInstance();
    }

    // Guards the framework's current connection unless it is guarded already.
    void protectCurrent()
    {
        auto* windowing = juce::XWindowSystem::getInstanceWithoutCreating();
        auto* display = windowing != nullptr ? windowing->getDisplay() : nullptr;
        if (display == nullptr || display == guardedDisplay.load() || !installHandler())
            return;
        setExitHandler(display, onConnectionLost, nullptr);
        guardedDisplay = display;
        lost = false;
        // The host's X error handler must not hear of this connection either.
        x11::installErrorFilter();
    }

    void release()
    {
        if (users > 0 || juce::ComponentPeer::getNumPeers() > 0 ||
            juce::XWindowSystem::getInstanceWithoutCreating() == nullptr)
            return;
        guardedDisplay = nullptr;
        lost = false;
        juce::XWindowSystem::deleteInstance();
    }

    void lostConnection(Display* display)
    {
        auto* windowing = juce::XWindowSystem::getInstanceWithoutCreating();
        if (lost || windowing == nullptr || windowing->getDisplay() != display)
            return; // closed meanwhile
        lost = true;
        // Its socket stays readable at its end, and every read returns at once: the event loop would spin.
        juce::LinuxEventLoop::unregisterFdCallback(ConnectionNumber(display));
        auto current = listeners;
        for (auto& [id, listener] : current)
            if (listeners.count(id) != 0 && listener)
                listener();
        release();
    }

    int add(std::function<void()> listener)
    {
        listeners[++lastId] = std::move(listener);
        return lastId;
    }

    void remove(int id)
    {
        listeners.erase(id);
        releaseSoon();
    }

    // A view or an editor went, maybe the last: after a loss the next window needs a new connection, and the
    // plug-in holds none without windows. Looked at once the window itself is gone.
    void releaseSoon()
    {
        if (lost || releaseAfterUse)
            juce::MessageManager::callAsync(
                []
                {
                    if (auto* guard = getInstanceWithoutCreating())
                        guard->release();
                });
    }

    int users = 0;

    bool releaseAfterUse = false;
    bool isLost() const noexcept { return lost; }

    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL(Guard)

private:
    // A new descriptor may be a new connection of the framework, made while nothing of ours ran: its plug-in
    // message thread opens one each time it starts again after an editor closed. Told from inside the
    // framework, maybe before the connection is complete, so it is looked at a moment later; without a
    // window it is closed again.
    void fdCallbacksChanged() override
    {
        juce::MessageManager::callAsync(
            []
            {
                if (auto* guard = getInstanceWithoutCreating())
                {
                    guard->protectCurrent();
                    if (guard->releaseAfterUse)
                        guard->release();
                }
            });
    }

    // libX11 is loaded once the framework opened a display; its handlers are not among the framework's
    // symbols. The library stays loaded while our handler is installed in it.
    bool installHandler()
    {
        if (setExitHandler != nullptr)
            return true;
        if (library == nullptr && (library = ::dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD)) == nullptr)
            return false;
        const auto set = reinterpret_cast<SetIOErrorHandler>(::dlsym(library, "XSetIOErrorHandler"));
        const auto setExit =
            reinterpret_cast<SetIOErrorExitHandler>(::dlsym(library, "XSetIOErrorExitHandler"));
        if (set == nullptr || setExit == nullptr)
            return false; // a libX11 older than 1.7 cannot hand a loss back
        setHandler = set;
        setExitHandler = setExit;
        previousHandler = setHandler(onIOError);
        return true;
    }

    void* library = nullptr;
    SetIOErrorHandler setHandler = nullptr;
    SetIOErrorExitHandler setExitHandler = nullptr;
    bool lost = false;
    std::map<int, std::function<void()>> listeners;
    int lastId = 0;
};

JUCE_IMPLEMENT_SINGLETON(Guard)

Display* lostDisplay()
{
    auto* guard = Guard::getInstanceWithoutCreating();
    return guard != nullptr && guard->isLost() ? guardedDisplay.load() : nullptr;
}

void connectionLost(Display* display)
{
    if (auto* guard = Guard::getInstanceWithoutCreating())
        guard->lostConnection(display);
}

} // namespace

void guard()
{
    Guard::getInstance()->protectCurrent();
}

void holdOnlyWhileInUse()
{
    auto* instance = Guard::getInstance();
    instance->releaseAfterUse = true;
    instance->protectCurrent();
    instance->release();
}

InUse::InUse()
{
    ++Guard::getInstance()->users;
}

InUse::~InUse()
{
    if (auto* instance = Guard::getInstanceWithoutCreating())
    {
        --instance->users;
        instance->releaseSoon();
    }
}

unsigned long topLevelWindow(unsigned long window)
{
    auto* windowing = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowing != nullptr ? windowing->getDisplay() : nullptr;
    if (display == nullptr || window == 0 || display == lostDisplay())
        return window;
    auto* x11 = juce::X11Symbols::getInstance();
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    // Window managers mark the windows they manage; without one, the last window below the root is it.
    const auto managed = juce::XWindowSystemUtilities::Atoms::getIfExists(display, "WM_STATE");
    auto candidate = (::Window)window;
    for (int depth = 0; depth < 64; ++depth)
    {
        if (managed != None &&
            juce::XWindowSystemUtilities::GetXProperty(display, candidate, managed, 0, 1, false, managed)
                .success)
            return candidate;
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (x11->xQueryTree(display, candidate, &root, &parent, &children, &count) == 0)
            break;
        if (children != nullptr)
            x11->xFree(children);
        if (parent == 0 || parent == root)
            break;
        candidate = parent;
    }
    return candidate;
}

int addLossListener(std::function<void()> lost)
{
    return Guard::getInstance()->add(std::move(lost));
}

void removeLossListener(int id)
{
    if (auto* instance = Guard::getInstanceWithoutCreating())
        instance->remove(id);
}

} // namespace velto::display
