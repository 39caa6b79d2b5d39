// velto-webview: shows WebKitGTK web views inside GtkPlugs for the plug-in's editor. The plug-in starts one
// helper per host process and talks to it over one socket (framed JSON, see Frame.h); every message names the
// view it concerns, so one helper serves every open editor of the process.

#include "Context.h"
#include "Dispatch.h"
#include "Process.h"
#include "Resources.h"
#include "Views.h"
#include "Visibility.h"

#include <glib-unix.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace
{

using namespace velto::webview;

// The one web context of every view, with the resource origin's scheme.
WebKitWebContext* makeWebContext(Context& context)
{
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
    WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_set_cache_model(web, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(web, "juce", onSchemeRequest, &context, nullptr);
    // The resource origin behaves like a secure web origin: ES modules, fetch and WebAssembly work there.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
    webkit_security_manager_register_uri_scheme_as_secure(security, "juce");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "juce");
    return web;
}

} // namespace

int main(int argc, char** argv)
{
    int fd = -1;
    pid_t parent = 0;
    const char* privateDir = nullptr;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        if (std::strcmp(argv[i], "--socket") == 0)
            fd = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--parent") == 0)
            parent = static_cast<pid_t>(std::atol(argv[i + 1]));
        else if (std::strcmp(argv[i], "--private-dir") == 0)
            privateDir = argv[i + 1];
    }
    if (fd < 3 || parent <= 0)
        return 2;

    // Lives until the process ends, which never returns from main the ordinary way.
    static Context context;

    // Dies with the plug-in's process; the check closes the race with a parent that died before prctl. A
    // plug-in that died cannot remove the private folder, so its SIGTERM waits until the main loop can end
    // the helper the orderly way, which removes the folder.
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGINT);
    sigprocmask(SIG_BLOCK, &ending, nullptr);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent)
    {
        if (usePrivateFolders(context, privateDir))
            removePrivateFolder(context);
        return 0;
    }
    closeOtherDescriptors(fd);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    context.fd = fd;
    keepFromStartingASessionBus(); // before the private folders stand in for a missing runtime folder
    if (!usePrivateFolders(context, privateDir))
        return 3;

    limitScriptTiers();
    hideGlFromHelper(context);
    gdk_set_allowed_backends("x11");
    int status = 0;
    if (gtk_init_check(nullptr, nullptr))
    {
        endWithDisplay(context);
        context.web = makeWebContext(context);
        watchWindows(context);
        endOnSignals();
        g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), onReadable, &context);
        gtk_main();

        while (!context.views.empty())
            destroyView(context, context.views.begin()->first);
    }
    else
        status = 4;

    removePrivateFolder(context);
    // Skips the toolkits' exit-time teardown, which can hang on a vanished display or plug-in.
    std::_Exit(status);
}
