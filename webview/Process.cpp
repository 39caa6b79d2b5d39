#include "Process.h"

#include <glib-unix.h>

#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Last: Xlib's macros break headers that follow it.
#include <gdk/gdkx.h>

namespace velto::webview
{
namespace
{

int removeEntry(const char* path, const struct stat*, int, struct FTW*)
{
    ::remove(path);
    return 0;
}

// Xlib's handler takes no argument: the folder it removes is the one place the helper keeps outside its
// context.
const std::string* folderToRemoveOnLoss = nullptr;

// The display went away: nothing is left to show. GTK's own handler ends the helper at once and leaves the
// private folder behind, which a host that the same loss ended can no longer remove.
int onDisplayLost(Display*)
{
    if (folderToRemoveOnLoss != nullptr && !folderToRemoveOnLoss->empty())
        nftw(folderToRemoveOnLoss->c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    std::_Exit(1);
}

gboolean onTerminate(gpointer)
{
    quit();
    return G_SOURCE_REMOVE;
}

} // namespace

void quit()
{
    if (gtk_main_level() > 0)
        gtk_main_quit();
    else
        std::_Exit(0);
}

void closeOtherDescriptors(int keep)
{
    if (DIR* dir = opendir("/proc/self/fd"))
    {
        std::vector<int> open;
        while (auto* entry = readdir(dir))
        {
            const int fd = std::atoi(entry->d_name);
            if (fd > 2 && fd != keep && fd != dirfd(dir))
                open.push_back(fd);
        }
        closedir(dir);
        for (const int fd : open)
            ::close(fd);
    }
}

// Without the desktop's session bus (no address, no bus in the session's runtime folder) GLib and libdbus
// start a bus of their own ("autolaunch"), and the accessibility bridge then starts an accessibility bus on
// it: both outlive the helper. An address that leads nowhere keeps every library here, and WebKit's
// processes, from starting one. Where a desktop provides a session bus, the page's accessibility goes through
// the desktop's own accessibility bus as for any application.
void keepFromStartingASessionBus()
{
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0')
        return;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat info;
    if (runtime != nullptr && *runtime == '/' && ::stat((std::string(runtime) + "/bus").c_str(), &info) == 0)
        return;
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
}

// The helper only shows what the web process draws, and it does so from shared memory without GL. Left to
// themselves, GTK probes GLX and WebKit opens an EGL display in the helper too, which loads Mesa's software
// driver and LLVM into it for nothing: about 22 MiB. Both read these settings once, while the helper starts.
void hideGlFromHelper(Context& context)
{
    for (const char* name : {"GDK_GL", "__EGL_VENDOR_LIBRARY_FILENAMES"})
    {
        const char* value = std::getenv(name);
        context.hiddenGlSettings.emplace_back(name, value != nullptr ? std::optional<std::string>(value)
                                                                     : std::nullopt);
    }
    setenv("GDK_GL", "disable", 1);
    setenv("__EGL_VENDOR_LIBRARY_FILENAMES", "/dev/null", 1); // no EGL vendor at all
}

// The web process composites with EGL, and it inherits the environment when WebKit starts it for the first
// view.
void giveGlBackToWebProcess(Context& context)
{
    for (const auto& [name, value] : context.hiddenGlSettings)
    {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
    context.hiddenGlSettings.clear();
}

// The page is small and mostly waits for events: JavaScriptCore's optimising tiers (DFG, FTL) cost its web
// process about 8 MiB and buy it no speed anyone sees. WebKit's processes inherit this.
void limitScriptTiers()
{
    setenv("JSC_useDFGJIT", "false", 1);
    setenv("JSC_useFTLJIT", "false", 1);
}

// WebKit, GStreamer, fontconfig and Mesa write caches under XDG_CACHE_HOME, GTK writes under XDG_DATA_HOME:
// both point into a private temporary folder. The plug-in makes it and removes it once the helper has ended,
// however it ended; the helper also empties it on a clean exit. Run by hand, the helper makes its own.
bool usePrivateFolders(Context& context, const char* given)
{
    std::string folder;
    if (given != nullptr)
    {
        struct stat info;
        if (!g_path_is_absolute(given) || ::lstat(given, &info) != 0 || !S_ISDIR(info.st_mode) ||
            info.st_uid != ::getuid())
            return false;
        folder = given;
    }
    else
    {
        std::string pattern = std::string(g_get_tmp_dir()) + "/velto-webview-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            return false;
        folder = pattern;
    }
    context.privateDir = folder;
    const std::string cache = folder + "/cache", data = folder + "/data";
    g_mkdir_with_parents(cache.c_str(), 0700);
    g_mkdir_with_parents(data.c_str(), 0700);
    setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    // Without a session's runtime folder GLib falls back to ~/.cache for runtime files (dconf's flag file).
    if (std::getenv("XDG_RUNTIME_DIR") == nullptr)
    {
        const std::string runtime = folder + "/runtime";
        g_mkdir_with_parents(runtime.c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    }
    return true;
}

void removePrivateFolder(const Context& context)
{
    if (!context.privateDir.empty())
        nftw(context.privateDir.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

void endWithDisplay(const Context& context)
{
    folderToRemoveOnLoss = &context.privateDir;
    XSetIOErrorHandler(onDisplayLost); // after GTK's, which it replaces
}

void endOnSignals()
{
    g_unix_signal_add(SIGTERM, onTerminate, nullptr);
    g_unix_signal_add(SIGINT, onTerminate, nullptr);
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGINT);
    sigprocmask(SIG_UNBLOCK, &ending, nullptr);
}

} // namespace velto::webview
