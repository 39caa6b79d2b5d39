// The framework shows its X11 declarations (its symbol table and window system) only on request.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/X11ErrorFilter.h"

#include <atomic>
#include <dlfcn.h>

namespace velto::x11
{
namespace
{

using Handler = int (*)(::Display*, XErrorEvent*);

std::atomic<::Display*> framework{nullptr};
std::atomic<Handler> next{nullptr};
thread_local bool passingOn = false;

int filter(::Display* display, XErrorEvent* error)
{
    if (display != nullptr && display == framework.load())
        return 0;
    const auto handler = next.load();
    // A handler installed over this one that passes errors down its chain leads back here once the filter
    // went on top again: the error ends here instead of going round.
    if (handler == nullptr || passingOn)
        return 0;
    passingOn = true;
    const auto result = handler(display, error);
    passingOn = false;
    return result;
}

// A handler installed over the filter may hold on to it and call it later, so the code that holds it stays
// loaded.
void keepThisLibraryLoaded()
{
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&filter), &info) != 0 && info.dli_fname != nullptr)
        dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

// Made after the framework's window system, so deleted before it at shutdown, while its connection is open.
class Installation : public juce::DeletedAtShutdown
{
public:
    ~Installation() override
    {
        auto* symbols = juce::X11Symbols::getInstance();
        // The errors of requests made so far still arrive while the filter stands. The connection may have
        // been closed and another opened since (the plug-in holds one only while an editor exists).
        auto* windowing = juce::XWindowSystem::getInstanceWithoutCreating();
        if (auto* display = framework.load();
            display != nullptr && windowing != nullptr && windowing->getDisplay() == display)
            symbols->xSync(display, False);
        framework = nullptr;
        const auto current = symbols->xSetErrorHandler(next.load());
        if (current != filter)
        {
            // Only the head of the chain can leave it: the filter stays where it is and passes everything on.
            symbols->xSetErrorHandler(current);
            keepThisLibraryLoaded();
        }
        installation = nullptr;
    }

    static inline Installation* installation = nullptr;
};

} // namespace

void installErrorFilter()
{
    auto* windowing = juce::XWindowSystem::getInstance();
    auto* display = windowing != nullptr ? windowing->getDisplay() : nullptr;
    if (display == nullptr)
        return;
    framework = display;
    if (const auto current = juce::X11Symbols::getInstance()->xSetErrorHandler(filter); current != filter)
        next = current;
    if (Installation::installation == nullptr)
        Installation::installation = new Installation;
}

} // namespace velto::x11
