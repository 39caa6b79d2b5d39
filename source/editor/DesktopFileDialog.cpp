/*
 * Shows one of the desktop's own file dialogs from a worker thread and reports its outcome on the
 * message thread. probe finds what the desktop offers, order ranks it, and a DesktopFileDialog
 * runs a single kind: askPortal speaks D-Bus, while runProgram starts zenity or kdialog with the
 * arguments from commandLine and reads the path it prints. The thread and its owner meet in
 * Shared, through which the destructor stops a dialog that is still open. The outcome unavailable
 * is kept apart from cancelled, so that another kind can be tried.
 */
#include "editor/DesktopFileDialog.h"

#include "editor/ChildEnvironment.h"
#include "services/Credentials.h"

#include <juce_events/juce_events.h>

#include <gio/gio.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velto
{

// Owned jointly by the dialog object, its thread and the queued callback, so it outlasts whichever
// of them ends first.
struct DesktopFileDialog::Shared
{
    std::mutex lock;
    bool abandoned = false; // the owner went: no answer is wanted
    // Zero means no program is running. The destructor tests for it, since kill with pid 0 would
    // signal the host's whole process group.
    pid_t child = 0;        // zenity or kdialog while it runs
    GCancellable* cancellable = g_cancellable_new();
    GMainLoop* loop = nullptr; // the portal's wait for its answer

    ~Shared() { g_object_unref(cancellable); }
};

namespace
{

using Outcome = DesktopFileDialog::Outcome;
using Request = DesktopFileDialog::Request;

// Takes only absolute PATH folders; empty or relative entries are skipped. The program must be a
// file this user may execute.
bool onPath(const char* program)
{
    for (const auto& folder :
         juce::StringArray::fromTokens(juce::SystemStats::getEnvironmentVariable("PATH", ""), ":", ""))
        if (juce::File::isAbsolutePath(folder))
            if (const auto file = juce::File(folder).getChildFile(program);
                file.existsAsFile() && ::access(file.getFullPathName().toRawUTF8(), X_OK) == 0)
                return true;
    return false;
}

// A chosen path the dialog printed: one absolute path, nothing else.
juce::File chosenPath(const juce::String& output)
{
    // Keeps the first line without its newline: "/music/a.wav\n" gives "/music/a.wav". Empty
    // output is no absolute path and gives an empty File.
    const auto path = output.upToFirstOccurrenceOf("\n", false, false);
    return juce::File::isAbsolutePath(path) ? juce::File(path) : juce::File();
}

// Blocks its thread until the program closes its output and exits. A path is set in chosen only
// after exit status 0.
Outcome runProgram(DesktopFileDialog::Kind kind, const Request& request, DesktopFileDialog::Shared& shared,
                   juce::File& chosen)
{
    auto arguments = DesktopFileDialog::commandLine(kind, request);
    int output[2];
    // Close-on-exec keeps both pipe ends out of other programs the host may start meanwhile; a
    // stray copy of the write end would hold back the end of file that the read loop waits for.
    // The dup2 onto 1 gives the child a descriptor without that flag.
    if (::pipe2(output, O_CLOEXEC) != 0)
        return Outcome::unavailable;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0); // nothing is logged
    // All texts are stored before the first pointer is taken, because growing the vector could
    // move them.
    std::vector<std::string> texts;
    for (const auto& argument : arguments)
        texts.push_back(argument.toStdString());
    std::vector<char*> argv;
    for (auto& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    int spawned = -1;
    ChildEnvironment environment;
    {
        // The abandoned check, the start and the recording of the pid share one lock. Either the
        // destructor came first and nothing starts, or it finds the pid and can end the program.
        const std::lock_guard<std::mutex> guard(shared.lock);
        if (!shared.abandoned)
            spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environment.get());
        if (spawned == 0)
            shared.child = pid;
    }
    // The parent's write end is closed next, which leaves the child's as the one that decides when
    // reading ends.
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    if (spawned != 0)
    {
        ::close(output[0]);
        return Outcome::unavailable;
    }

    juce::MemoryOutputStream printed;
    char buffer[4096];
    for (;;)
    {
        const auto got = ::read(output[0], buffer, sizeof buffer);
        // Once 65536 bytes are held, further output is read and dropped, so the program cannot
        // block on a full pipe. An interrupted read is simply repeated.
        if (got > 0 && printed.getDataSize() < 65536)
            printed.write(buffer, (size_t)got);
        else if (got == 0 || (got < 0 && errno != EINTR))
            break;
    }
    ::close(output[0]);
    int status = 0;
    // Reaps the child, which would otherwise stay behind as a zombie in the host; a signal only
    // restarts the wait.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    {
        const std::lock_guard<std::mutex> guard(shared.lock);
        shared.child = 0;
    }
    if (!WIFEXITED(status))
        return Outcome::cancelled; // closed by the owner
    // Both programs exit with 1 when the user cancels, so this must not lead on to another dialog.
    if (WEXITSTATUS(status) == 1)
        return Outcome::cancelled;
    if (WEXITSTATUS(status) != 0)
        return Outcome::unavailable; // no display, an option it lacks: the next dialog is tried
    chosen = chosenPath(printed.toUTF8());
    // Exit status 0 without a usable path counts as cancelled, not as a missing dialog.
    return chosen != juce::File() ? Outcome::chosen : Outcome::cancelled;
}

//==============================================================================
// The portal: FileChooser.OpenFile or SaveFile returns a request object, whose Response signal carries the
// answer once the user chose. The bus connection is this dialog's own, on the thread's own main context.

struct PortalAnswer
{
    GMainLoop* loop = nullptr;
    bool answered = false;
    // Holds until a response arrives. In the portal's terms 0 is success and 1 a cancel by the
    // user; whatever is not 0 ends as cancelled.
    guint32 response = 2;
    juce::File chosen;
};

void onResponse(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                GVariant* parameters, gpointer data)
{
    auto& answer = *static_cast<PortalAnswer*>(data);
    // The first well-formed response counts. A malformed one is ignored and the loop keeps
    // waiting.
    if (answer.answered || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})")))
        return;
    GVariant* results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &answer.response, &results);
    // The "^a&s" format allocates the array but borrows its strings from results. So only the
    // array is freed, and results must stay referenced until the path has been read.
    const gchar** uris = nullptr;
    if (answer.response == 0 && g_variant_lookup(results, "uris", "^a&s", &uris) && uris != nullptr &&
        uris[0] != nullptr)
    {
        // Gives null for a URI that is not a local file, which leaves chosen empty. Escapes are
        // decoded, so "%20" becomes a space.
        if (gchar* path = g_filename_from_uri(uris[0], nullptr, nullptr))
        {
            if (g_path_is_absolute(path))
                answer.chosen = juce::File(juce::CharPointer_UTF8(path));
            g_free(path);
        }
    }
    g_free(uris);
    g_variant_unref(results);
    answer.answered = true;
    g_main_loop_quit(answer.loop);
}

// Returns a new floating value at each call, and the builder it is added to takes it over. That is
// why portalOptions calls it twice instead of sharing one value.
GVariant* filterOf(const Request& request)
{
    GVariantBuilder patterns;
    g_variant_builder_init(&patterns, G_VARIANT_TYPE("a(us)"));
    // The 0 marks a pattern as a glob such as "*.wav"; the portal uses 1 for MIME types.
    for (const auto& pattern : request.patterns)
        g_variant_builder_add(&patterns, "(us)", 0u, pattern.toRawUTF8());
    return g_variant_new("(sa(us))", request.filterName.toRawUTF8(), &patterns);
}

GVariant* portalOptions(const Request& request, const std::string& token)
{
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "modal", g_variant_new_boolean(TRUE));
    if (!request.patterns.isEmpty())
    {
        GVariantBuilder filters;
        g_variant_builder_init(&filters, G_VARIANT_TYPE("a(sa(us))"));
        g_variant_builder_add_value(&filters, filterOf(request));
        g_variant_builder_add(&options, "{sv}", "filters", g_variant_builder_end(&filters));
        g_variant_builder_add(&options, "{sv}", "current_filter", filterOf(request));
    }
    // Sent as bytes, not as a string, because the portal expects a zero-terminated byte array for
    // a path.
    if (request.folder != juce::File())
        g_variant_builder_add(&options, "{sv}", "current_folder",
                              g_variant_new_bytestring(request.folder.getFullPathName().toRawUTF8()));
    if (request.save && request.name.isNotEmpty())
        g_variant_builder_add(&options, "{sv}", "current_name",
                              g_variant_new_string(request.name.toRawUTF8()));
    return g_variant_builder_end(&options);
}

// Runs on the worker thread and needs context to be that thread's default, since GDBus delivers a
// signal to the context that was the default when it was subscribed.
Outcome askPortal(const Request& request, DesktopFileDialog::Shared& shared, GMainContext* context,
                  juce::File& chosen)
{
    // Never one started for us: without the desktop's bus there is no portal to ask.
    if (!sessionBusAvailable())
        return Outcome::unavailable;
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, shared.cancellable, &error);
    // Only resets error for the next call; success is judged by the returned pointer.
    g_clear_error(&error);
    if (address == nullptr)
        return Outcome::unavailable;
    auto* bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, shared.cancellable, &error);
    g_free(address);
    g_clear_error(&error);
    if (bus == nullptr)
        return Outcome::unavailable;
    // Exit-on-close would end the whole process, the host included, when the bus goes away.
    g_dbus_connection_set_exit_on_close(bus, FALSE);

    // The request's path follows from our name on the bus and our token; listening before asking means
    // no answer can come too early.
    std::string sender = g_dbus_connection_get_unique_name(bus) + 1;
    // A unique name such as ":1.42" has already lost its colon and becomes "1_42", the form it
    // takes in the request's path.
    for (auto& c : sender)
        if (c == '.')
            c = '_';
    const std::string token = "velto" + juce::String::toHexString(juce::Random().nextInt64()).toStdString();
    std::string handle = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;

    PortalAnswer answer;
    answer.loop = g_main_loop_new(context, FALSE);
    const auto listen = [&](const std::string& path)
    {
        return g_dbus_connection_signal_subscribe(
            bus, "org.freedesktop.portal.Desktop", "org.freedesktop.portal.Request", "Response", path.c_str(),
            nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onResponse, &answer, nullptr);
    };
    auto subscription = listen(handle);

    // The portal wants the window id in hexadecimal: 255 gives "x11:ff". An empty string means no
    // parent.
    const auto parent =
        request.parentWindow != 0
            ? "x11:" + juce::String::toHexString((juce::int64)request.parentWindow).toStdString()
            : std::string();
    // Returns once the request exists, not once the user has chosen; the choice comes later as the
    // Response signal.
    auto* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
        "org.freedesktop.portal.FileChooser", request.save ? "SaveFile" : "OpenFile",
        g_variant_new("(ss@a{sv})", parent.c_str(), request.title.toRawUTF8(), portalOptions(request, token)),
        G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, shared.cancellable, &error);
    auto outcome = Outcome::unavailable; // no portal, or none that has a file chooser
    if (reply != nullptr)
    {
        const gchar* returned = nullptr;
        g_variant_get(reply, "(&o)", &returned);
        if (returned != handle)
        {
            // Portals before version 0.9 name the request their own way.
            g_dbus_connection_signal_unsubscribe(bus, subscription);
            // Copies the text, because returned points into reply, which is released below.
            handle = returned;
            subscription = listen(handle);
        }
        g_variant_unref(reply);
        bool wait = false;
        {
            const std::lock_guard<std::mutex> guard(shared.lock);
            wait = !shared.abandoned;
            if (wait)
                shared.loop = answer.loop;
        }
        if (wait)
            g_main_loop_run(answer.loop);
        {
            // Withdrawn before the loop is unreferenced below, so that the destructor cannot reach
            // a loop that is gone.
            const std::lock_guard<std::mutex> guard(shared.lock);
            shared.loop = nullptr;
        }
        if (!answer.answered)
        {
            // The owner went: the dialog closes too.
            g_dbus_connection_call(bus, "org.freedesktop.portal.Desktop", handle.c_str(),
                                   "org.freedesktop.portal.Request", "Close", nullptr, nullptr,
                                   G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
            // The Close call is only queued so far; flushing sends it before the connection is
            // closed.
            g_dbus_connection_flush_sync(bus, nullptr, nullptr);
        }
        chosen = answer.chosen;
        // A success whose URI gave no local path is treated as cancelled too.
        outcome = answer.response == 0 && chosen != juce::File() ? Outcome::chosen : Outcome::cancelled;
    }
    else if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
        outcome = Outcome::cancelled;
    g_clear_error(&error);
    // The subscription holds a pointer to answer, a local of this function, so it has to end
    // before the return.
    g_dbus_connection_signal_unsubscribe(bus, subscription);
    g_main_loop_unref(answer.loop);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    // Whatever the connection left queued on this context goes with it.
    while (g_main_context_iteration(context, FALSE))
    {
    }
    return outcome;
}

} // namespace

//==============================================================================
DesktopFileDialog::Offer DesktopFileDialog::probe()
{
    Offer offer;
    offer.sessionBus = sessionBusAvailable();
    offer.zenity = onPath("zenity");
    offer.kdialog = onPath("kdialog");
    // Either variable is enough. The second may hold a list of names, so it is searched for KDE,
    // not compared with it.
    offer.kdeSession =
        juce::SystemStats::getEnvironmentVariable("KDE_FULL_SESSION", {}).equalsIgnoreCase("true") ||
        juce::SystemStats::getEnvironmentVariable("XDG_CURRENT_DESKTOP", {}).containsIgnoreCase("KDE");
    return offer;
}

// With everything on offer, KDE gets portal, kdialog, zenity and other desktops get portal,
// zenity, kdialog. The two kdialog conditions exclude each other, so it is listed at most once;
// with nothing on offer the list is empty.
std::vector<DesktopFileDialog::Kind> DesktopFileDialog::order(const Offer& offer)
{
    std::vector<Kind> kinds;
    if (offer.sessionBus)
        kinds.push_back(Kind::portal);
    if (offer.kdialog && offer.kdeSession)
        kinds.push_back(Kind::kdialog);
    if (offer.zenity)
        kinds.push_back(Kind::zenity);
    if (offer.kdialog && !offer.kdeSession)
        kinds.push_back(Kind::kdialog);
    return kinds;
}

juce::StringArray DesktopFileDialog::commandLine(Kind kind, const Request& request)
{
    const auto folder = request.folder.getFullPathName();
    // Saving in "/music" with the name "a.kit" starts at "/music/a.kit"; opening starts at
    // "/music/", and a folder that already ends in a slash gets no second one.
    const auto start = request.save ? request.folder.getChildFile(request.name).getFullPathName()
                                    : (folder.endsWith("/") ? folder : folder + "/");
    juce::StringArray arguments;
    if (kind == Kind::zenity)
    {
        arguments.addArray({"zenity", "--file-selection", "--modal", "--title=" + request.title});
        if (request.save)
            arguments.add("--save");
        if (request.save && request.confirmOverwrite)
            arguments.add("--confirm-overwrite");
        // A folder with its slash: the dialog opens in it with no name filled in.
        arguments.add("--filename=" + start);
        // For a filter named Audio this reads "Audio | *.wav *.flac"; kdialog below takes the same
        // filter as "Audio (*.wav *.flac)".
        if (!request.patterns.isEmpty())
            arguments.add("--file-filter=" + request.filterName + " | " +
                          request.patterns.joinIntoString(" "));
        if (request.parentWindow != 0)
            arguments.add("--attach=" + juce::String((juce::int64)request.parentWindow));
        return arguments;
    }
    arguments.addArray({"kdialog", "--title", request.title});
    if (request.parentWindow != 0)
        arguments.addArray({"--attach", juce::String((juce::int64)request.parentWindow)});
    // The start path and then the filter are positional arguments of this option, so the order of
    // these lines matters.
    arguments.add(request.save ? "--getsavefilename" : "--getopenfilename");
    arguments.add(request.save ? start : folder);
    if (!request.patterns.isEmpty())
        arguments.add(request.filterName + " (" + request.patterns.joinIntoString(" ") + ")");
    return arguments;
}

DesktopFileDialog::DesktopFileDialog(Kind kind, Request request, Finished finished)
    : shared(std::make_shared<Shared>())
{
    // Captures its own copy of shared and nothing of this object, so the callback it queues can
    // outlive the dialog.
    thread = std::thread(
        [kind, request = std::move(request), finished = std::move(finished), shared = shared]
        {
            juce::File chosen;
            auto outcome = Outcome::unavailable;
            if (kind == Kind::portal)
            {
                // A context of its own keeps the portal's signals on this thread and away from the
                // main loop of a host that uses GLib.
                auto* context = g_main_context_new();
                g_main_context_push_thread_default(context);
                outcome = askPortal(request, *shared, context, chosen);
                g_main_context_pop_thread_default(context);
                g_main_context_unref(context);
            }
            else
                outcome = runProgram(kind, request, *shared, chosen);
            juce::MessageManager::callAsync(
                [shared, finished, outcome, chosen]
                {
                    // The destructor may have run after this was queued, and joining the thread
                    // does not take it back; the flag keeps finished from being called then.
                    if (!shared->abandoned && finished)
                        finished(outcome, chosen);
                });
        });
}

// Sets abandoned first, then ends whichever wait is running, and joins last. Joining first would
// block the caller for as long as the user left the dialog open.
DesktopFileDialog::~DesktopFileDialog()
{
    {
        const std::lock_guard<std::mutex> guard(shared->lock);
        shared->abandoned = true;
        if (shared->child > 0)
            ::kill(shared->child, SIGTERM);
        if (shared->loop != nullptr)
            g_main_loop_quit(shared->loop);
    }
    // Wakes a D-Bus call that is still connecting or waiting for its reply, which neither the
    // signal nor the loop would reach.
    g_cancellable_cancel(shared->cancellable);
    if (thread.joinable())
        thread.join();
}

} // namespace velto
