// The editor window with the real web view helper and the page from the embedded archive, under the private
// display of the test script.

#include "BuildSettings.h"
#include "EditorTestSupport.h"
#include "FakeStability.h"
#include "ScopedEnvironment.h"
#include "TestKit.h"
#include "TestProcessor.h"
#include "TestWav.h"
#include "editor/PluginEditor.h"
#include "model/Kit.h"
#include "processor/PluginProcessor.h"
#include "storage/DialogFolders.h"
#include "storage/KitCodec.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <gio/gio.h>

#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace
{

using velto::test::Child;
using velto::test::displayAvailable;
using velto::test::pumpFor;
using velto::test::pumpUntil;
using velto::test::Screen;

// Builds arguments that sit exactly on or just past a length limit. With one character to repeat,
// text("p", 4097) is 4097 characters long, one more than the 4096 that the valid row of the
// argument table uses.
juce::String text(const char* characters, int repeat)
{
    return juce::String::repeatedString(characters, repeat);
}

// Malformed JSON gives a void var here, not an exception, so a broken answer from the page shows
// up later as missing properties that read as zero or an empty string.
juce::var object(const juce::String& json)
{
    return juce::JSON::parse(json);
}

//==============================================================================
TEST(EditorResources, ServedNamesEndingsAndNavigation)
{
    // An archive with every kind of name the rules tell apart.
    juce::MemoryOutputStream zip;
    {
        juce::ZipFile::Builder builder;
        // Each entry's content is its own name, so the test can tell which entry was served. The
        // streams keep their own copy of the bytes because the MemoryBlock is a temporary, and the
        // builder takes over the streams.
        for (const auto* name : {"index.html", "assets/a.js", "assets/A.JS", "assets/s.css", "assets/f.TTF",
                                 "assets/g.ttf", "assets/n.txt", "assets/r.riv", "assets/w.wasm",
                                 "assets/p.png", "assets/..a.js", "assets\\b.js"})
            builder.addEntry(new juce::MemoryInputStream(juce::MemoryBlock(name, strlen(name)), true), 9,
                             name, juce::Time(0));
        ASSERT_TRUE(builder.writeToStream(zip, nullptr));
    }

    // One request path with what is expected for it. A null mime means the path must be refused; a
    // null content means only the type is checked.
    struct Case
    {
        const char* path;
        const char* mime; // nullptr: not served
        const char* content = nullptr;
    };
    // Several refused paths do exist in the zip: "assets/A.JS", "assets/..a.js" and the one with a
    // backslash. Their refusal therefore comes from the rules on names and not from a failed
    // lookup. Case matters unevenly: "f.TTF" is served while "A.JS" is not. A path without its
    // leading slash is refused even for the start page.
    const Case cases[] = {
        {"/", "text/html", "index.html"},
        {"/index.html", "text/html", "index.html"},
        {"index.html", nullptr},
        {"/Index.html", nullptr},
        {"/assets/a.js", "text/javascript", "assets/a.js"},
        {"/assets/A.JS", nullptr},
        {"/assets/s.css", "text/css"},
        {"/assets/f.TTF", "font/ttf", "assets/f.TTF"},
        {"/assets/g.ttf", "font/ttf"},
        {"/assets/n.txt", "text/plain"},
        {"/assets/r.riv", nullptr}, // endings the page has no use for
        {"/assets/w.wasm", nullptr},
        {"/assets/p.png", nullptr},
        {"/assets/..a.js", nullptr},
        {"/assets/../index.html", nullptr},
        {"/assets\\b.js", nullptr},
        {"/assets/missing.js", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases)
    {
        // The archive is passed in as bytes, so the rules run without an editor, a display or the
        // real page.
        const auto served = VeltoPadsEditor::resourceFromArchive(zip.getData(), zip.getDataSize(), c.path);
        EXPECT_EQ(served.has_value(), c.mime != nullptr) << c.path;
        // When the expectation above failed, one of the two sides is missing. Going on would read
        // an empty optional or compare with a null pointer, and the failure is already recorded.
        if (!served || c.mime == nullptr)
            continue;
        EXPECT_EQ(served->mimeType, c.mime) << c.path;
        if (c.content != nullptr)
        {
            // The string is built with an explicit size, so the comparison covers exactly the
            // served bytes. For "/" the expected text is "index.html", which proves that the root
            // is mapped to that entry.
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(served->data.data()), served->data.size()),
                      c.content)
                << c.path;
        }
    }

    // The real archive serves its page.
    const auto page = VeltoPadsEditor::resource("/");
    // An assertion and not an expectation, because the next checks read through the optional.
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->mimeType, "text/html");
    EXPECT_TRUE(
        juce::String::fromUTF8(reinterpret_cast<const char*>(page->data.data()), (int)page->data.size())
            .contains("Content-Security-Policy"));

    // Navigation is narrower than serving. Only the root, its index.html and about:blank are
    // allowed, compared as whole addresses: a script that is served as a resource may not be
    // navigated to, and "?x=1" after the start page is enough for a refusal.
    const auto root = velto::WebView::getResourceProviderRoot();
    const std::pair<juce::String, bool> navigations[] = {
        {root, true},
        {root + "index.html", true},
        {"about:blank", true},
        {root + "assets/a.js", false},
        {root + "index.html?x=1", false},
        {"https://example.com/", false},
        {"file:///etc/passwd", false},
        {"", false},
    };
    for (const auto& [url, allowed] : navigations)
        EXPECT_EQ(VeltoPadsEditor::allowsNavigation(url), allowed) << url;
}

// A private session bus (its own dbus-daemon) with a stand-in for the desktop portal's file chooser: it notes
// what each OpenFile or SaveFile asked, answers with the file it is given (or leaves the dialog open when
// given none), and notes a request closed by its caller.
class FakePortal
{
public:
    // One OpenFile or SaveFile call as it arrived. The folder, the name and the patterns stay
    // empty when the caller left that option out, which is how a test sees that opening proposes
    // no name.
    struct Asked
    {
        std::string method, parent, title, folder, name;
        bool modal = false;
        std::vector<std::string> patterns;
    };

    // Starts the daemon, reads its address from a pipe, then starts the thread that plays the
    // portal and waits for its verdict. When a step fails the constructor returns with an empty
    // address, and that is the only sign of failure a caller gets.
    FakePortal()
    {
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Both pipe ends are close-on-exec, so the daemon would inherit neither. The copy made at
        // descriptor 3 does not carry that flag, and 3 is the number given in --print-address=3,
        // so the two must stay the same.
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 3);
        std::vector<std::string> arguments = {"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                              "--print-address=3"};
        // The pointers lead into the strings of the arguments vector. That vector must not change
        // or go away before the spawn, and the list must end with a null pointer.
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        // Zero stands for "no daemon" from here on. The reading loop and the destructor both test
        // for it, so that no signal is sent to a process that never started.
        if (posix_spawnp(&daemon, "dbus-daemon", &actions, nullptr, argv.data(), environ) != 0)
            daemon = 0;
        // This process also gives up its own write end next. While it stayed open, a daemon that
        // died without printing would leave the read below waiting for ever, because the pipe
        // would never report its end.
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        char buffer[512];
        // The address may arrive in pieces, so reading goes on until a newline is in the collected
        // text. It also stops at the end of the pipe or on an error, and it does not read at all
        // when no daemon was started.
        for (ssize_t got; daemon > 0 && address.find('\n') == std::string::npos &&
                          (got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
            address.append(buffer, (size_t)got);
        ::close(pipeFds[0]);
        // Keeps the first line without its newline. When no newline came, find returns npos and
        // the text stays whole, so an empty read stays empty and ends the constructor below.
        address = address.substr(0, address.find('\n'));
        if (address.empty())
            return;
        // The thread gets this local promise by reference. The constructor must therefore wait for
        // the result before it returns, and run() must not use the promise again once it has set
        // the value.
        std::promise<bool> started;
        auto ready = started.get_future();
        thread = std::thread([this, &started] { run(started); });
        // An empty address tells the test to skip, so a portal that could not take its name or
        // register its object looks the same as a daemon that did not start.
        if (!ready.get())
            address.clear();
    }

    ~FakePortal()
    {
        if (thread.joinable())
        {
            g_main_loop_quit(loop);
            thread.join();
        }
        // The daemon goes last, after the thread has been joined, so run() can still close its
        // connection to a living bus. The waitpid collects the ended child, which would otherwise
        // remain as a zombie.
        if (daemon > 0)
        {
            ::kill(daemon, SIGTERM);
            ::waitpid(daemon, nullptr, 0);
        }
    }

    // Returns a copy made under the lock, because the portal's thread may add a request while the
    // test is polling. A caller can keep an element of it without caring about later requests.
    std::vector<Asked> asked()
    {
        const std::lock_guard<std::mutex> guard(lock);
        return requests;
    }

    int closed()
    {
        const std::lock_guard<std::mutex> guard(lock);
        return closedRequests;
    }

    // Applies to requests that arrive after this call, since onCall copies the answer while it
    // notes a request. It must be set before the editor opens its dialog. An empty file means that
    // nobody chooses and the dialog stays open.
    void answerWith(const juce::File& file)
    {
        const std::lock_guard<std::mutex> guard(lock);
        answer = file;
    }

    std::string address;

private:
    // The order of the interfaces matters. run() registers the first one as the file chooser, and
    // onCall registers the second one on the object made for each request. The Close method is
    // what lets a caller dismiss an open dialog.
    static constexpr const char* interfaces = R"(<node>
  <interface name="org.freedesktop.portal.FileChooser">
    <method name="OpenFile"><arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="SaveFile"><arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
  </interface>
  <interface name="org.freedesktop.portal.Request"><method name="Close"/></interface>
</node>)";

    // The body of the portal's thread. It sets everything up, reports once through the promise
    // whether that worked, serves calls until the destructor quits the loop, and then releases
    // what it made on the same thread.
    void run(std::promise<bool>& started)
    {
        auto* context = g_main_context_new();
        // GDBus delivers calls to the context that was the thread's default when the object was
        // registered. With a context of its own pushed first, onCall runs on this thread, so the
        // portal can answer even while the test's thread is busy.
        g_main_context_push_thread_default(context);
        loop = g_main_loop_new(context, FALSE);
        GError* error = nullptr;
        // MESSAGE_BUS_CONNECTION makes GDBus introduce itself to the daemon, which gives the
        // connection its unique name. Without it the name request below could not work. Failure is
        // read from the null connection, so the error itself is just cleared.
        bus = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            (GDBusConnectionFlags)(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        g_clear_error(&error);
        info = g_dbus_node_info_new_for_xml(interfaces, nullptr);
        bool ok = bus != nullptr && info != nullptr;
        if (ok)
        {
            // Owning this name is what routes the editor's portal calls to this process. It has to
            // happen before the promise is set, or the editor could call while nobody answers to
            // the name.
            auto* owned = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
            ok = owned != nullptr;
            if (owned != nullptr)
                g_variant_unref(owned);
            // Only the method handler is filled in, because the interfaces above declare no
            // properties to get or set. The same handler serves the chooser and the request
            // objects.
            static const GDBusInterfaceVTable table = {onCall, nullptr, nullptr, {}};
            // Registration returns 0 when it fails, so the comparison turns the id into success or
            // failure. With ok already false, the call is skipped.
            ok = ok &&
                 g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop",
                                                   info->interfaces[0], &table, this, nullptr, nullptr) != 0;
        }
        // This releases the constructor. Name, object and loop all exist by now, so a request sent
        // right after the constructor returns waits on the bus until the loop below runs.
        started.set_value(ok);
        if (ok)
            g_main_loop_run(loop);
        if (bus != nullptr)
        {
            // The close is synchronous, so the daemon has seen this client leave before the
            // destructor goes on to stop it.
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        if (info != nullptr)
            g_dbus_node_info_unref(info);
        // The loop refers to the context, and the context must be popped on the thread that pushed
        // it, while a reference to it is still held. That fixes the order of these last three
        // calls.
        g_main_loop_unref(loop);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    // Handles both kinds of object. A call on the Request interface is a Close and only counts.
    // Any other call is a file request: it is noted, answered with the path of a new request
    // object, and followed by a Response signal if a file is set.
    static void onCall(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar* interface,
                       const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                       gpointer data)
    {
        auto& self = *static_cast<FakePortal*>(data);
        if (std::string(interface) == "org.freedesktop.portal.Request")
        {
            const std::lock_guard<std::mutex> guard(self.lock);
            ++self.closedRequests;
            // A null value is the empty reply, which fits because Close declares no results.
            g_dbus_method_invocation_return_value(invocation, nullptr);
            return;
        }
        Asked asked;
        asked.method = method;
        const gchar *parent = nullptr, *title = nullptr;
        GVariant* options = nullptr;
        // The strings marked with & are borrowed from the parameters and need no freeing. The @
        // hands over a reference to the options, which has to be released below, after the last
        // use of anything borrowed from them.
        g_variant_get(parameters, "(&s&s@a{sv})", &parent, &title, &options);
        asked.parent = parent;
        asked.title = title;
        // A lookup leaves its target alone when the option is absent or has another type. The
        // starting values are therefore the defaults: an empty token, and null for the name and
        // the folder, which the checks below rely on.
        const gchar *token = "", *name = nullptr, *folder = nullptr;
        g_variant_lookup(options, "handle_token", "&s", &token);
        gboolean modal = FALSE;
        g_variant_lookup(options, "modal", "b", &modal);
        asked.modal = modal != FALSE;
        if (g_variant_lookup(options, "current_name", "&s", &name))
            asked.name = name;
        // The folder travels as a byte array that ends in a zero and not as a string, since a file
        // name on Linux need not be valid UTF-8. The format reads it in place, without a copy.
        if (g_variant_lookup(options, "current_folder", "^&ay", &folder))
            asked.folder = folder;
        // A filter is a name with a list of pairs, each a kind and a pattern. Only the patterns
        // are kept, in the caller's order, so a test can compare the first one or the whole list.
        if (auto* filter = g_variant_lookup_value(options, "current_filter", G_VARIANT_TYPE("(sa(us))")))
        {
            GVariantIter* patterns = nullptr;
            const gchar* filterName = nullptr;
            g_variant_get(filter, "(&sa(us))", &filterName, &patterns);
            guint32 kind = 0;
            const gchar* pattern = nullptr;
            while (g_variant_iter_next(patterns, "(u&s)", &kind, &pattern))
                asked.patterns.emplace_back(pattern);
            g_variant_iter_free(patterns);
            g_variant_unref(filter);
        }
        // The request path follows the portal's convention, which lets the caller know it in
        // advance and listen for the answer. A sender ":1.42" loses its colon and has its dots
        // replaced, giving "1_42", so the path ends in "/request/1_42/" and the token.
        std::string caller = sender + 1;
        for (auto& c : caller)
            if (c == '.')
                c = '_';
        const auto handle = "/org/freedesktop/portal/desktop/request/" + caller + "/" + token;
        g_variant_unref(options);
        // The request object is registered before its path is sent back, so a Close that follows
        // at once finds it. Registering from this handler also keeps its calls on the portal's
        // thread.
        static const GDBusInterfaceVTable closing = {onCall, nullptr, nullptr, {}};
        g_dbus_connection_register_object(connection, handle.c_str(), self.info->interfaces[1], &closing,
                                          data, nullptr, nullptr);
        // The answer is copied in the same locked step that records the request. The lock is
        // released before the bus calls below, so a test that polls is not held up by them.
        juce::File answer;
        {
            const std::lock_guard<std::mutex> guard(self.lock);
            self.requests.push_back(asked);
            answer = self.answer;
        }
        // The reply with the request's path goes out before the Response signal on that path, the
        // order a caller of the portal expects. Returning the value also ends the invocation, so
        // it is not used again.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", handle.c_str()));
        if (answer == juce::File())
            return; // the user has not chosen yet
        // The portal answers with URIs, not paths, so a space in a file name travels
        // percent-encoded and the editor has to decode it.
        const auto uri = juce::URL(answer).toString(false).toStdString();
        const gchar* uris[] = {uri.c_str(), nullptr};
        GVariantBuilder results;
        g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&results, "{sv}", "uris", g_variant_new_strv(uris, 1));
        // The signal is addressed to the caller alone. Building the tuple ends the builder, and
        // the emission takes over the new value, so neither has to be freed here.
        g_dbus_connection_emit_signal(connection, sender, handle.c_str(), "org.freedesktop.portal.Request",
                                      "Response", g_variant_new("(ua{sv})", 0u, &results), nullptr);
    }

    // Zero means that no daemon is running and nothing needs to be stopped.
    pid_t daemon = 0;
    std::thread thread;
    GMainLoop* loop = nullptr;
    GDBusConnection* bus = nullptr;
    // Kept until the thread ends, because onCall takes the Request interface from it for each new
    // request.
    GDBusNodeInfo* info = nullptr;
    // Guards the requests, the count of closed ones and the answer, the three values that the
    // portal's thread shares with the test.
    std::mutex lock;
    std::vector<Asked> requests;
    int closedRequests = 0;
    juce::File answer;
};
//==============================================================================
class Editor : public ::testing::Test
{
protected:
    // A skip returns from here and leaves the processor and the editor null, which TearDown copes
    // with. A test that needs the page only has to call show(); the editor exists but is in no
    // window yet.
    void SetUp() override
    {
        if (!displayAvailable())
            GTEST_SKIP() << "No X display: run the tests through scripts/with-display.sh.";
        processor = velto::test::makeProcessor(folder.dir, fake.transport());
        editor = std::make_unique<VeltoPadsEditor>(*processor);
        // By default events are noted by name and do not reach the page, so a test can check their
        // order without WebKit. Tests that use the real page replace this with one that passes the
        // events on.
        editor->emitEvent = [this](const juce::Identifier& event, const juce::var&)
        { events.add(event.toString()); };
    }

    // The editor was built on a reference to the processor, so it has to go first. Some tests have
    // already closed it, and a second reset does nothing.
    void TearDown() override
    {
        editor.reset();
        processor.reset();
    }

    void show()
    {
        editor->addToDesktop(0);
        editor->setVisible(true);
    }

    // The answer of a native function that answers at once; void when it did not answer.
    juce::var callNow(const juce::String& name, const juce::Array<juce::var>& arguments)
    {
        juce::var answer;
        bool answered = false;
        // The callback writes to locals of this method. It may therefore be used only for
        // functions that answer before the call returns; those that answer later are called
        // directly in the tests, with variables that live through the wait.
        editor->invokeNativeFunction(name, arguments,
                                     [&](juce::var result)
                                     {
                                         answer = result;
                                         answered = true;
                                     });
        EXPECT_TRUE(answered) << name;
        return answer;
    }

    // Results come back as JSON text, so a string from the page keeps its quotes: the state ready
    // is compared with "\"ready\"", while a number or a boolean is plain text such as "3" or
    // "true".
    juce::String evaluate(const juce::String& script)
    {
        return velto::test::evaluateScript(editor->getBrowser(), script);
    }

    // Declared before the processor, so even without TearDown the folder and the transport would
    // outlive the objects that use them.
    velto::test::TempFolder folder;
    velto::test::FakeStability fake;
    std::unique_ptr<VeltoPadsProcessor> processor;
    std::unique_ptr<VeltoPadsEditor> editor;
    // The names of the events in the order they were sent, without their payloads.
    juce::StringArray events;
};

TEST_F(Editor, NativeFunctionArgumentsAreCheckedBeforeAnythingHappens)
{
    const juce::String preset = "Invalid preset request.";
    const juce::String exportRequest = "Invalid sample export request.";
    const juce::String editorRequest = "Invalid editor request.";
    struct Case
    {
        const char* function;
        juce::Array<juce::var> arguments;
        juce::var answer; // void: null
    };
    // The rows sit on both sides of the limits. A preset id of 4096 characters passes and 4097
    // fails; an export id passes at 256 and fails at 257; pads run from 0 to 7. The double 7.0
    // counts as a whole number, while 1.5, the text "1" and true do not. Bad waveform requests
    // answer null and give no message.
    const Case cases[] = {
        {"getPresetSamples", {}, preset},
        {"getPresetSamples", {1}, preset},
        {"getPresetSamples", {"a", "b"}, preset},
        {"getPresetSamples", {text("p", 4097)}, preset},
        {"armSampleDrag", {}, exportRequest},
        {"armSampleDrag", {"p", 0}, exportRequest},
        {"armSampleDrag", {"p", 8, "e"}, exportRequest},
        {"armSampleDrag", {"p", -1, "e"}, exportRequest},
        {"armSampleDrag", {"p", 1.5, "e"}, exportRequest},
        {"armSampleDrag", {"p", "1", "e"}, exportRequest},
        {"armSampleDrag", {"p", true, "e"}, exportRequest},
        {"armSampleDrag", {text("p", 4097), 0, "e"}, exportRequest},
        {"armSampleDrag", {"p", 0, text("e", 257)}, exportRequest},
        {"armSampleDrag", {text("p", 4096), 7.0, text("e", 256)}, ""}, // valid; no press held: no drag
        {"armPreviewDrag", {}, exportRequest},
        {"armPreviewDrag", {"request"}, exportRequest},
        {"armPreviewDrag", {object("{}"), object("{}")}, exportRequest},
        {"armPreviewDrag", {object("{\"source\":\"generated\"}")}, ""},
        {"getWaveform", {}, {}},
        {"getWaveform", {"d"}, {}},
        {"getWaveform", {"d", "saved", "x"}, {}},
        {"getWaveform", {"d", "other"}, {}},
        {"getWaveform", {1, "saved"}, {}},
        {"getWaveform", {text("d", 129), "saved"}, {}},
        {"command", {}, editorRequest},
        {"command", {object("{\"type\":\"refreshCredits\"}"), 2}, editorRequest},
        {"command", {object("{\"type\":\"refreshCredits\"}")}, ""},
        {"editorReady", {1, 2, 3}, ""},
    };
    for (const auto& c : cases)
    {
        // An answer that does not come at once also fails here, inside callNow, so a bad request
        // that was passed on to the worker would be noticed.
        const auto answer = callNow(c.function, c.arguments);
        EXPECT_TRUE(answer == c.answer) << c.function << " " << juce::JSON::toString(c.arguments, true)
                                        << " answered " << juce::JSON::toString(answer, true);
    }

    // The bridge's own failures come through as they are.
    const auto unknown = object("{\"type\":\"noSuchCommand\"}");
    // The expected message comes from asking the bridge directly, so this checks that the text
    // passes through unchanged and does not fix its wording.
    EXPECT_EQ(callNow("command", {unknown}).toString(),
              editor->getBridge().dispatch(unknown).getErrorMessage());
    EXPECT_TRUE(callNow("getState", {"ignored"}).isObject());
    EXPECT_TRUE(callNow("getPresets", {"ignored"}).isArray());
}

TEST_F(Editor, LaterAnswersReachThePageOnlyWhileTheEditorExists)
{
    // These start as void. The type checks below therefore also tell that each answer has arrived,
    // whatever order the three come in.
    juce::var tour, storage, cleared;
    editor->invokeNativeFunction("claimProductTour", {}, [&](juce::var v) { tour = v; });
    editor->invokeNativeFunction("getExportStorage", {}, [&](juce::var v) { storage = v; });
    editor->invokeNativeFunction("clearExports", {}, [&](juce::var v) { cleared = v; });
    ASSERT_TRUE(pumpUntil([&] { return tour.isBool() && storage.isObject() && cleared.isString(); }));
    // The first claim made on this test's temporary folder is granted the tour.
    EXPECT_TRUE((bool)tour);
    EXPECT_EQ(cleared.toString(), "");

    // An answer that arrives after the editor closed is dropped.
    velto::test::WorkerHold hold(*processor);
    bool late = false;
    editor->invokeNativeFunction("claimProductTour", {}, [&](juce::var) { late = true; });
    // The worker is held, so the editor is gone before the answer can be made. Releasing and
    // flushing then lets the job finish, and the pumping gives its message time to arrive. Without
    // these steps a false result would only show that nothing had run yet.
    editor.reset();
    hold.release();
    processor->flushWorker();
    pumpFor(100);
    EXPECT_FALSE(late);
}

TEST_F(Editor, EventsStartWithTheFirstStateAndStatesGoOutOnlyWhenChanged)
{
    show();
    editor->stopTimer(); // the test ticks by hand
    // Runs a number of ticks and returns the names sent during them, in order. The counts used are
    // multiples of three, because a changed state is expected after the meters of the third tick.
    // Another count would shift where the state falls in the calls that follow.
    const auto tick = [&](int count)
    {
        events.clear();
        for (int i = 0; i < count; ++i)
            editor->timerCallback();
        return events.joinIntoString(" ");
    };

    EXPECT_EQ(tick(6), "") << "no event before the page asked for its state";
    callNow("getState", {});
    // The first state goes out as an event even though getState has just answered. After that, six
    // ticks without a change bring meters only.
    EXPECT_EQ(tick(3), "meters meters meters state");
    EXPECT_EQ(tick(6), "meters meters meters meters meters meters") << "nothing changed";

    processor->setStatus("Changed.", velto::StatusKind::info);
    EXPECT_EQ(tick(3), "meters meters meters state");
    EXPECT_EQ(tick(3), "meters meters meters");

    // A reload silences the events until the page asks again; the state then goes out only when it changes.
    EXPECT_TRUE(editor->getBrowser().pageAboutToLoad(velto::WebView::getResourceProviderRoot()));
    // The first half shows the silence after a reload. Once the page has asked again, three ticks
    // bring no state, since the last one sent still holds and the page has just fetched the same.
    EXPECT_EQ(tick(6), "");
    callNow("getState", {});
    EXPECT_EQ(tick(3), "meters meters meters");
    processor->setStatus("Changed again.", velto::StatusKind::info);
    EXPECT_EQ(tick(3), "meters meters meters state");

    // A hidden editor sends nothing.
    editor->setVisible(false);
    EXPECT_EQ(tick(3), "");
}

TEST_F(Editor, KitDialogsOneAtATimeWithTheViewCollapsed)
{
    show();
    // What the editor asked a dialog for, together with the callback that ends it, so the test can
    // play the user later.
    struct Launch
    {
        juce::String title;
        juce::File start;
        int mode = 0;
        std::function<void(const juce::File&)> finished;
    };
    std::vector<Launch> launches;
    // Takes the place of the real dialog. No window opens, and the dialog counts as open until the
    // test calls the stored callback.
    editor->launchDialog = [&](juce::FileChooser&, const VeltoPadsEditor::Dialog& dialog,
                               std::function<void(const juce::File&)> finished) {
        launches.push_back({dialog.title, dialog.start, dialog.mode, std::move(finished)});
    };
    // The size before the resize below. Comparing with it at the end shows that the view came back
    // at the new size and not at a remembered one.
    const auto full = editor->getLocalBounds();

    editor->choosePreset();
    editor->choosePreset(); // one dialog at a time
    // The second request was ignored and not queued: there is one launch now, and the saving below
    // makes the second.
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].title, "Open kit preset");
    EXPECT_EQ(launches[0].start, velto::EditorBridge::presetDirectory());
    EXPECT_TRUE(launches[0].start.isDirectory());
    EXPECT_TRUE(editor->getBrowser().getBounds().isEmpty());
    editor->setSize(1000, 700);
    EXPECT_TRUE(editor->getBrowser().getBounds().isEmpty()) << "a hidden view is not laid out";

    // Cancelled: nothing loads, and the view comes back at the editor's size.
    launches[0].finished({});
    ASSERT_TRUE(pumpUntil([&] { return !editor->isDialogOpen(); }));
    EXPECT_EQ(editor->getBrowser().getBounds(), editor->getLocalBounds());
    EXPECT_NE(editor->getLocalBounds(), full);

    // Saving proposes a legal name and always writes a kit file.
    editor->savePreset("Drums: 80/20", "desc", true);
    ASSERT_EQ(launches.size(), 2u);
    EXPECT_EQ(launches[1].title, "Save kit preset");
    EXPECT_EQ(launches[1].start.getParentDirectory(), velto::EditorBridge::presetDirectory());
    EXPECT_TRUE(launches[1].start.getFileName().endsWith(".veltokit"));
    EXPECT_FALSE(launches[1].start.getFileNameWithoutExtension().containsAnyOf("/:"));
    // The mode is a set of flags, so the test looks at this one bit. The dialog itself asks about
    // an existing file with exactly the typed name.
    EXPECT_NE(launches[1].mode & juce::FileBrowserComponent::warnAboutOverwriting, 0);
    const auto chosen = folder.dir.getChildFile("mykit");
    launches[1].finished(chosen);
    // The kit is written on the worker, and the end of the dialog comes back through the message
    // loop. The flush covers the first and the pumping the second.
    processor->flushWorker();
    ASSERT_TRUE(pumpUntil([&] { return !editor->isDialogOpen(); }));
    // The name "mykit" was chosen without an ending, and the file on disk is "mykit.veltokit".
    const auto written = chosen.withFileExtension("veltokit");
    EXPECT_TRUE(written.existsAsFile());
    EXPECT_EQ(processor->view().presetFile, written);

    // Saving again to the current file needs no dialog.
    const auto before = written.getLastModificationTime();
    // With false as the last argument the kit goes to its current file. The count of launches
    // stays at two, which proves that no dialog was asked for.
    editor->savePreset("Drums 2", "", false);
    processor->flushWorker();
    EXPECT_EQ(launches.size(), 2u);
    EXPECT_EQ(processor->view().kit.title, "Drums 2");
    // Not strictly later, because two quick saves can get the same time stamp.
    EXPECT_GE(written.getLastModificationTime(), before);

    // Opening the chosen file loads it.
    editor->choosePreset();
    ASSERT_EQ(launches.size(), 3u);
    launches[2].finished(written);
    processor->flushWorker();
    ASSERT_TRUE(pumpUntil([&] { return !editor->isDialogOpen(); }));
    EXPECT_EQ(processor->view().presetFile, written);
}

// The save dialog asks only about the name as typed; the kit ending the editor forces can land on another
// existing kit, which is replaced only after a yes.
TEST_F(Editor, SavingAsANameWhoseKitEndingLandsOnAnExistingKitAsksFirst)
{
    show();
    std::function<void(const juce::File&)> finished;
    editor->launchDialog = [&](juce::FileChooser&, const VeltoPadsEditor::Dialog&,
                               std::function<void(const juce::File&)> done) { finished = std::move(done); };
    juce::Array<juce::File> asked;
    std::function<void(bool)> answer;
    // Stands in for the question. It notes which file would be replaced and keeps the callback, so
    // nothing is decided until the test answers yes or no.
    editor->askToReplace = [&](const juce::File& existing, std::function<void(bool)> answered)
    {
        asked.add(existing);
        answer = std::move(answered);
    };

    // Plain text and not a kit, so a write of any kind shows in the comparison, and reading the
    // file as a kit succeeds only once it has really been replaced.
    const auto existing = folder.dir.getChildFile("Drums.veltokit");
    ASSERT_TRUE(existing.replaceWithText("eight samples live here"));
    const auto save = [&](const juce::File& typed)
    {
        // The editor refuses a second dialog while one is open, so the earlier one must have
        // ended. Clearing the callbacks first makes sure that the one called below belongs to this
        // save.
        EXPECT_TRUE(pumpUntil([&] { return !editor->isDialogOpen(); }));
        finished = {};
        answer = {};
        editor->savePreset("New kit", "", true);
        EXPECT_TRUE(static_cast<bool>(finished));
        if (finished)
            finished(typed);
        processor->flushWorker();
    };

    // Typed without the ending, or with another one: asked, and a no leaves the kit byte-identical.
    for (const auto* typed : {"Drums", "Drums.v2"})
    {
        SCOPED_TRACE(typed);
        asked.clear();
        save(folder.dir.getChildFile(typed));
        // Both typed names end up at the same file: "Drums" gains the ending, and in "Drums.v2"
        // the ending is replaced, so each gives "Drums.veltokit".
        ASSERT_EQ(asked, juce::Array<juce::File>{existing});
        EXPECT_TRUE(editor->isDialogOpen()) << "the page stays out of the question's way";
        EXPECT_TRUE(editor->getBrowser().getBounds().isEmpty());
        answer(false);
        processor->flushWorker();
        ASSERT_TRUE(pumpUntil([&] { return !editor->isDialogOpen(); }));
        EXPECT_EQ(existing.loadFileAsString(), "eight samples live here");
        // After a no the kit has no file of its own, so it was not saved anywhere else either.
        EXPECT_EQ(processor->view().presetFile, juce::File());
        EXPECT_EQ(editor->getBrowser().getBounds(), editor->getLocalBounds());
    }

    // The exact name was the dialog's own question: no second one.
    asked.clear();
    const auto other = folder.dir.getChildFile("Other.veltokit");
    ASSERT_TRUE(other.replaceWithText("old"));
    save(other);
    // The typed name already had the right ending and nothing was changed, so the user has
    // answered for this very file in the dialog. The check below shows that it was then written.
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_EQ(processor->view().presetFile, other);

    // A yes replaces the kit.
    asked.clear();
    save(folder.dir.getChildFile("Drums"));
    ASSERT_EQ(asked.size(), 1);
    answer(true);
    processor->flushWorker();
    EXPECT_EQ(processor->view().presetFile, existing);
    velto::Kit written;
    // Reading succeeds only if a whole kit has taken the place of the text, and the title shows
    // that it is the one just saved.
    EXPECT_TRUE(velto::readKitFile(existing, written, "size", velto::SampleDecoding::checkOnly).wasOk());
    EXPECT_EQ(written.title, "New kit");
}

TEST_F(Editor, TheRealReplaceQuestionKeepsTheKitWhenCancelled)
{
    show();
    std::function<void(const juce::File&)> finished;
    editor->launchDialog = [&](juce::FileChooser&, const VeltoPadsEditor::Dialog&,
                               std::function<void(const juce::File&)> done) { finished = std::move(done); };
    const auto existing = folder.dir.getChildFile("Drums.veltokit");
    ASSERT_TRUE(existing.replaceWithText("eight samples live here"));
    editor->savePreset("New kit", "", true);
    ASSERT_TRUE(static_cast<bool>(finished));
    finished(folder.dir.getChildFile("Drums"));

    juce::AlertWindow* question = nullptr;
    // The question is a window of its own and not a child of the editor, so it is looked for among
    // the desktop's top-level components.
    ASSERT_TRUE(pumpUntil(
        [&]
        {
            for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
                if (auto* alert =
                        dynamic_cast<juce::AlertWindow*>(juce::Desktop::getInstance().getComponent(i)))
                    question = alert;
            return question != nullptr;
        }));
    EXPECT_EQ(question->getName(), "File already exists");
    question->exitModalState(0); // Cancel
    // The question's callback runs first and the worker is flushed after it. A write started in
    // spite of the cancel would therefore be finished before the file is read.
    ASSERT_TRUE(pumpUntil([&] { return !editor->isDialogOpen(); }));
    processor->flushWorker();
    EXPECT_EQ(existing.loadFileAsString(), "eight samples live here");
}

// The page hears whether an outside page, document or folder really opened: the desktop opener's outcome, not
// whether a shell started.
TEST_F(Editor, OutsidePagesAndFoldersReportWhetherTheDesktopOpenerOpenedThem)
{
    const auto bin = folder.dir.getChildFile("bin");
    ASSERT_TRUE(bin.createDirectory().wasOk());
    const auto opener = bin.getChildFile("xdg-open");
    const auto log = folder.dir.getChildFile("opened.txt");
    // Writes an opener that adds its first argument to the log as a line and then ends with the
    // given code. The Unix line ending matters: JUCE writes carriage returns by default, and one
    // after "#!/bin/sh" would stop the script from starting.
    const auto installOpener = [&](int exitCode)
    {
        ASSERT_TRUE(opener.replaceWithText("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log.getFullPathName() +
                                               "'\nexit " + juce::String(exitCode) + "\n",
                                           false, false, "\n"));
        ASSERT_TRUE(opener.setExecutePermission(true));
    };
    // The PATH holds this folder alone, so a real opener on the machine cannot be reached. The
    // script still runs, since its shell is named by full path and printf is built into it.
    velto::test::ScopedEnvironment path("PATH", bin.getFullPathName().toRawUTF8());

    // Unlike callNow this waits, because the answer comes only after the opener has ended.
    const auto answer = [&](const char* type)
    {
        juce::var result;
        bool answered = false;
        editor->invokeNativeFunction("command", {object(juce::String("{\"type\":\"") + type + "\"}")},
                                     [&](juce::var value)
                                     {
                                         result = value;
                                         answered = true;
                                     });
        EXPECT_TRUE(pumpUntil([&] { return answered; })) << type;
        return result.toString();
    };
    // A command, what the opener should receive for it, and the message the page gets when opening
    // fails.
    struct Case
    {
        const char* type;
        juce::String target, failure;
    };
    const Case cases[] = {
        {"openDocumentation", VELTO_DOCUMENTATION_URL,
         "Could not open the Velto! Rivo documentation in your browser."},
        {"openStabilityPlatform", VELTO_STABILITY_PLATFORM_URL,
         "Could not open " + juce::URL(VELTO_STABILITY_PLATFORM_URL).getDomain() + " in your browser."},
        {"openExportsFolder", folder.dir.getChildFile("Exports").getFullPathName(),
         "Could not open the exports folder."},
        {"openRejectedGenerationsFolder", folder.dir.getChildFile("Outtakes").getFullPathName(),
         "Could not open the outtakes folder."},
    };

    // No opener on the PATH.
    for (const auto& c : cases)
        EXPECT_EQ(answer(c.type), c.failure) << c.type;

    // An opener that fails.
    installOpener(3);
    // The opener starts and then ends with 3. The messages are the same as with no opener, so it
    // is the exit code that decides.
    for (const auto& c : cases)
        EXPECT_EQ(answer(c.type), c.failure) << c.type;

    // One that opens: the target reaches it as one argument.
    log.deleteFile();
    installOpener(0);
    juce::StringArray targets;
    for (const auto& c : cases)
    {
        EXPECT_EQ(answer(c.type), "") << c.type;
        targets.add(c.target);
    }
    // One line for each call, in the order of the cases. A target that was split at a space would
    // show up as a different line. The log was emptied before this round because the failing
    // opener had written to it as well.
    EXPECT_EQ(juce::StringArray::fromLines(log.loadFileAsString().trimEnd()), targets);
}

// The desktop's own dialog (zenity here: a stand-in first on the PATH that notes what it was asked and
// answers with the file it is given) is a window of its own, so the page stays in view. Opening proposes no
// name and starts where the last file of its kind came from, in this session and the next; audio files and
// kits keep folders of their own. A cancelled dialog changes nothing, and a desktop dialog that cannot show
// leaves the framework's own, in place of the page.
TEST_F(Editor, TheDesktopsDialogKeepsThePageAndRemembersEachKindsFolder)
{
    show();
    const velto::test::TempFolder scratch("velto-dialogs-");
    const auto bin = scratch.dir.getChildFile("bin"), samples = scratch.dir.getChildFile("Samples"),
               kits = scratch.dir.getChildFile("Kits");
    ASSERT_TRUE(bin.createDirectory() && samples.createDirectory() && kits.createDirectory());
    const auto log = scratch.dir.getChildFile("asked"), answer = scratch.dir.getChildFile("answer");
    const auto program = bin.getChildFile("zenity");
    // The pause keeps the dialog open long enough for the test to see the page still in place. The
    // path is printed only for status 0, as zenity does, and the bus address is noted as a last
    // line for the check without a session bus.
    ASSERT_TRUE(program.replaceWithText("#!/bin/sh\n"
                                        "printf '%s\\n' \"$@\" \"bus=$DBUS_SESSION_BUS_ADDRESS\" > "
                                        "\"$VELTO_DIALOG_ASKED\"\n"
                                        "sleep 0.3\n"
                                        "read -r status < \"$VELTO_DIALOG_ANSWER.status\"\n"
                                        "[ \"$status\" = 0 ] && cat \"$VELTO_DIALOG_ANSWER\"\n"
                                        "exit \"$status\"\n",
                                        false, false, "\n"));
    ASSERT_TRUE(program.setExecutePermission(true));
    const std::string path = bin.getFullPathName().toStdString() + ":" + std::getenv("PATH");
    const velto::test::ScopedEnvironment onPath("PATH", path.c_str());
    const velto::test::ScopedEnvironment asked("VELTO_DIALOG_ASKED", log.getFullPathName().toRawUTF8());
    const velto::test::ScopedEnvironment answered("VELTO_DIALOG_ANSWER",
                                                  answer.getFullPathName().toRawUTF8());
    using Kind = velto::DesktopFileDialog::Kind;
    // Limits the editor to zenity, so the outcome does not depend on the desktop the tests run on.
    // The choice belongs to one editor and has to be repeated for the second one.
    const auto useZenity = [](VeltoPadsEditor& e)
    { e.desktopDialogs = [] { return std::vector<Kind>{Kind::zenity}; }; };
    useZenity(*editor);

    // Runs one dialog that the stand-in answers with `file` (or its exit status) and reports what it was
    // asked.
    const auto run =
        [&](VeltoPadsEditor& e, const std::function<void()>& open, const juce::File& file, int status = 0)
    {
        EXPECT_TRUE(answer.replaceWithText(file.getFullPathName() + "\n", false, false, "\n"));
        EXPECT_TRUE(answer.withFileExtension("status").replaceWithText(juce::String(status) + "\n", false,
                                                                       false, "\n"));
        // With the old log gone, the returned lines belong to this run. If the program was never
        // started, the list comes back empty.
        log.deleteFile();
        open();
        EXPECT_TRUE(e.isDialogOpen());
        EXPECT_EQ(e.getBrowser().getBounds(), e.getLocalBounds()) << "the page stays in view";
        EXPECT_TRUE(pumpUntil([&] { return !e.isDialogOpen(); }));
        return juce::StringArray::fromLines(log.loadFileAsString().trimEnd());
    };
    // Returns what follows the first equals sign of the argument, so a path that contains one
    // itself stays whole. Without such an argument the result is empty.
    const auto filename = [](const juce::StringArray& arguments)
    {
        for (const auto& argument : arguments)
            if (argument.startsWith("--filename="))
                return argument.fromFirstOccurrenceOf("=", false, false);
        return juce::String();
    };

    // Optional, so that a callback that never ran can be told from one that was given an empty
    // file. A cancelled dialog must leave it without a value.
    std::optional<juce::File> chosen;
    const auto chooseAudio = [&](VeltoPadsEditor& e)
    { return [&] { e.chooseAudioFile([&](const juce::File& file) { chosen = file; }); }; };
    const auto kick = samples.getChildFile("kick.wav");
    auto arguments = run(*editor, chooseAudio(*editor), kick);
    // A path that ends in a slash names a folder and leaves the file name empty.
    EXPECT_TRUE(filename(arguments).endsWith("/")) << "no name proposed: " << filename(arguments);
    EXPECT_TRUE(juce::File(filename(arguments)).isDirectory());
    EXPECT_TRUE(
        arguments.contains("--file-filter=Audio files | *.wav *.wave *.aif *.aiff *.aifc *.flac *.ogg "
                           "*.oga *.mp3"))
        << arguments.joinIntoString(" ");
    EXPECT_EQ(chosen, std::optional<juce::File>(kick));

    // The next audio dialog starts where that file was; a kit dialog starts with the kits.
    chosen.reset();
    arguments = run(*editor, chooseAudio(*editor), {}, 1);
    // The folder is that of kick.wav, taken from the answer to the first dialog. This dialog is
    // then cancelled with status 1, and the later check shows that cancelling did not forget the
    // folder.
    EXPECT_EQ(filename(arguments), samples.getFullPathName() + "/");
    EXPECT_FALSE(chosen.has_value()) << "cancelled";
    arguments = run(
        *editor, [&] { editor->choosePreset(); }, kits.getChildFile("Set.veltokit"));
    // The audio folder was not taken over: with no kit chosen yet, the kit dialog starts in the
    // preset folder. The next line reads the stored value back, so the new kit folder is already
    // on disk.
    EXPECT_EQ(filename(arguments), velto::EditorBridge::presetDirectory().getFullPathName() + "/");
    EXPECT_EQ(velto::DialogFolders::read(processor->dataFolder()).kits, kits);

    // The next session remembers both, and saving proposes the kit's name in the kits' folder.
    editor.reset();
    // A new editor on the same processor stands for the next session. It can know the folders only
    // from what was stored, as the old editor is gone by now.
    editor = std::make_unique<VeltoPadsEditor>(*processor);
    useZenity(*editor);
    show();
    arguments = run(
        *editor, [&] { editor->savePreset("Night Kit", "", true); }, {}, 1);
    EXPECT_TRUE(arguments.contains("--save"));
    // Saving joins the remembered folder and the title, which gives "Night Kit.veltokit" among the
    // kits. For opening, the same argument was only a folder.
    EXPECT_EQ(filename(arguments), kits.getChildFile("Night Kit.veltokit").getFullPathName());
    arguments = run(*editor, chooseAudio(*editor), {}, 1);
    EXPECT_EQ(filename(arguments), samples.getFullPathName() + "/");

    // Without the desktop's session bus the program finds an address that leads nowhere, so that its toolkit
    // starts no bus of its own (nor an accessibility bus on it) that would outlive it.
    {
        // Both variables matter. Without an address, D-Bus clients look for a socket named bus in
        // the runtime folder, so that folder is pointed at a place which has none.
        const velto::test::ScopedEnvironment noBus("DBUS_SESSION_BUS_ADDRESS", nullptr);
        const velto::test::ScopedEnvironment noRuntimeBus("XDG_RUNTIME_DIR",
                                                          scratch.dir.getFullPathName().toRawUTF8());
        arguments = run(*editor, chooseAudio(*editor), {}, 1);
        EXPECT_TRUE(arguments.contains("bus=disabled:")) << arguments.joinIntoString(" ");
    }

    // A desktop dialog that cannot show (no display for it, say): the framework's own, where the page was.
    EXPECT_TRUE(answer.withFileExtension("status").replaceWithText("255\n", false, false, "\n"));
    // Not started through run(), which expects the page to stay in view. Here the status 255 makes
    // the editor fall back to a dialog inside itself, and the page has to make room for it.
    editor->choosePreset();
    juce::FileChooserDialogBox* box = nullptr;
    ASSERT_TRUE(pumpUntil(
        [&]
        {
            for (auto* child : editor->getChildren())
                if (auto* found = dynamic_cast<juce::FileChooserDialogBox*>(child))
                    box = found;
            return box != nullptr;
        }));
    EXPECT_TRUE(editor->getBrowser().getBounds().isEmpty());
    box->exitModalState(0);
    ASSERT_TRUE(pumpUntil([&] { return !editor->isDialogOpen(); }));
    EXPECT_EQ(editor->getBrowser().getBounds(), editor->getLocalBounds());
}

// The desktop portal's file chooser, where the desktop's session bus has one: asked for a modal dialog over
// the editor's window, in the folder to start from, with the filter and a name only for saving; its answer
// is the chosen file. An editor that closes while the dialog is open closes the dialog too.
TEST_F(Editor, ThePortalsFileChooserIsAskedAsTheDesktopsDialog)
{
    // Declared before the environment change, so the variable is put back before the bus goes
    // away.
    FakePortal portal;
    if (portal.address.empty())
        GTEST_SKIP() << "dbus-daemon did not start (scripts/deps.sh installs it)";
    const velto::test::ScopedEnvironment onBus("DBUS_SESSION_BUS_ADDRESS", portal.address.c_str());
    editor->desktopDialogs = []
    { return std::vector<velto::DesktopFileDialog::Kind>{velto::DesktopFileDialog::Kind::portal}; };
    show();
    const auto kick = folder.dir.getChildFile("kick.wav");
    // Set before the dialog opens, because the portal takes the answer at the moment a request
    // arrives.
    portal.answerWith(kick);
    std::optional<juce::File> chosen;
    editor->chooseAudioFile([&](const juce::File& file) { chosen = file; });
    EXPECT_EQ(editor->getBrowser().getBounds(), editor->getLocalBounds()) << "the page stays in view";
    ASSERT_TRUE(pumpUntil([&] { return chosen.has_value(); }));
    EXPECT_EQ(*chosen, kick);
    ASSERT_TRUE(pumpUntil([&] { return !editor->isDialogOpen(); }));
    ASSERT_EQ(portal.asked().size(), 1u);
    auto asked = portal.asked()[0];
    EXPECT_EQ(asked.method, "OpenFile");
    EXPECT_EQ(asked.title, "Load audio file");
    // Searching backwards from position 0 can match only at the very start, so the result is 0
    // exactly when the text begins with "x11:".
    EXPECT_EQ(asked.parent.rfind("x11:", 0), 0u) << asked.parent;
    EXPECT_TRUE(asked.modal);
    EXPECT_TRUE(juce::File(asked.folder).isDirectory()) << asked.folder;
    EXPECT_EQ(asked.name, "") << "opening proposes no name";
    EXPECT_EQ(asked.patterns.front(), "*.wav");

    // Saving proposes the kit's name in the kits' folder; the editor closes with the dialog still open.
    portal.answerWith({});
    // The answer was cleared just before, so this request is noted and then left waiting, like a
    // dialog in which the user has not decided.
    editor->savePreset("Night Kit", "", true);
    ASSERT_TRUE(pumpUntil([&] { return portal.asked().size() == 2; }));
    asked = portal.asked()[1];
    EXPECT_EQ(asked.method, "SaveFile");
    EXPECT_EQ(asked.name, "Night Kit.veltokit");
    EXPECT_EQ(juce::File(asked.folder), velto::EditorBridge::presetDirectory());
    EXPECT_EQ(asked.patterns, std::vector<std::string>{"*.veltokit"});
    // Closing the editor must send the Close call to the request object. The portal counts it on
    // its own thread, which is why the test polls for it.
    editor.reset();
    EXPECT_TRUE(pumpUntil([&] { return portal.closed() == 1; })) << "the open dialog closes with the editor";
}

TEST_F(Editor, TheRealOpenDialogShowsAndCancels)
{
    show();
    editor->choosePreset();
    juce::FileChooserDialogBox* dialog = nullptr;
    // Looks on the desktop and inside the editor, so the test does not depend on where the
    // framework places its dialog.
    const auto findDialog = [&]
    {
        // Without a desktop file dialog program the framework shows its own, inside the editor.
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* box = dynamic_cast<juce::FileChooserDialogBox*>(desktop.getComponent(i)))
                dialog = box;
        for (auto* child : editor->getChildren())
            if (auto* box = dynamic_cast<juce::FileChooserDialogBox*>(child))
                dialog = box;
        return dialog != nullptr;
    };
    ASSERT_TRUE(pumpUntil(findDialog));
    EXPECT_TRUE(editor->isDialogOpen());
    EXPECT_TRUE(editor->getBrowser().getBounds().isEmpty());
    // Ends the dialog as a cancel would, without pointer input. The editor then has to bring the
    // page back.
    dialog->exitModalState(0);
    ASSERT_TRUE(pumpUntil([&] { return !editor->isDialogOpen(); }));
    EXPECT_EQ(editor->getBrowser().getBounds(), editor->getLocalBounds());
}

TEST_F(Editor, ThePageReachesItsFirstStateInTheRealWebView)
{
    // The fixture only notes events by name; this passes them to the page, which should run here
    // as it does in a host.
    editor->emitEvent = [this](const juce::Identifier& event, const juce::var& payload)
    { editor->getBrowser().emitEventIfBrowserIsVisible(event, payload); };
    show();
    ASSERT_TRUE(pumpUntil([&] { return evaluate("document.body.dataset.veltoState") == "\"ready\""; }))
        << evaluate("document.body.dataset.veltoState");
    EXPECT_TRUE(editor->getBrowser().pageReady);
    EXPECT_EQ(evaluate("document.title"), "\"Velto! Rivo\"");

    // The script channel reports values of every kind, and errors.
    EXPECT_EQ(evaluate("1 + 2"), "3");
    // Objects come back in JUCE's JSON style, with a space after colons and commas, and undefined
    // is reported as null.
    EXPECT_EQ(evaluate("({a: [1, 'x']})"), "{\"a\": [1, \"x\"]}");
    EXPECT_EQ(evaluate("undefined"), "null");
    EXPECT_TRUE(evaluate("throw new Error('boom')").startsWith("error: "))
        << evaluate("throw new Error('boom')");

    // The page cannot leave the archive or open windows.
    evaluate("window.location.href = 'https://example.com/'; 0");
    // The trailing 0 gives the script a plain result, so the window that open might return does
    // not have to be turned into JSON.
    evaluate("window.open('https://example.com/'); 0");
    // A navigation starts only after the script has returned, so the address is read after a short
    // wait. Read at once, it would still be the old one even if the page were about to leave.
    pumpFor(300);
    EXPECT_EQ(evaluate("window.location.href"), "\"" + velto::WebView::getResourceProviderRoot() + "\"");
}

// Hosts on dense screens scale the editor: the helper's window is then larger than the view's bounds in
// points, and a press in its right or bottom edge must still count as inside the view, at its own point.
TEST_F(Editor, PressesInAScaledEditorArriveInTheViewsOwnPoints)
{
    // Collects where presses are reported, in the coordinates the view hands to its listeners, and
    // ignores the other pointer events.
    struct Presses : velto::WebView::PointerListener
    {
        void webViewPointer(velto::WebView&, const velto::WebView::PointerEvent& event) override
        {
            if (event.kind == velto::WebView::PointerEvent::Kind::press)
                positions.push_back(event.position);
        }
        std::vector<juce::Point<int>> positions;
    } presses;
    auto& browser = editor->getBrowser();
    browser.addPointerListener(&presses);
    // The listener is a local of this test and the browser lives on until TearDown. The guard
    // removes it even when an assertion ends the test early.
    const juce::ScopeGuard stopListening{[&] { browser.removePointerListener(&presses); }};

    Screen screen;
    ASSERT_TRUE(screen.isOpen());
    for (const float scale : {1.5f, 2.0f})
    {
        SCOPED_TRACE(scale);
        // As a host's wrapper holds the editor: a window in the display's pixels, the editor scaled inside.
        juce::Component host;
        editor->setScaleFactor(scale);
        editor->setBounds(0, 0, 600, 460);
        // The editor keeps 600 by 460 points while its window grows: 900 by 690 pixels at a scale
        // of 1.5, and 1200 by 920 at 2.
        host.setSize(juce::roundToInt(600 * scale), juce::roundToInt(460 * scale));
        host.addAndMakeVisible(*editor);
        host.addToDesktop(0);
        host.setTopLeftPosition(0, 0);
        host.setVisible(true);
        ASSERT_TRUE(pumpUntil([&] { return evaluate("document.readyState") == "\"complete\""; }));
        pumpFor(300);

        // Drops what was collected at the previous scale, so the first position below belongs to
        // this press.
        presses.positions.clear();
        const auto corner =
            host.getScreenPosition() + juce::Point<int>(host.getWidth() - 6, host.getHeight() - 6);
        screen.move(corner);
        screen.button(true);
        screen.button(false);
        ASSERT_TRUE(pumpUntil([&] { return !presses.positions.empty(); }));
        const auto at = presses.positions.front();
        EXPECT_TRUE(browser.getLocalBounds().contains(at)) << at.toString();
        // The press lies 6 pixels inside the corner. At 1.5 that is 4 points, so about (596, 456)
        // is expected; at 2 it is 3 points, so (597, 457). Unscaled, the x would be 894 and far
        // outside the view. The tolerance allows for rounding to whole pixels.
        EXPECT_NEAR(at.x, 600 - 6 / scale, 1.5);
        EXPECT_NEAR(at.y, 460 - 6 / scale, 1.5);

        // The host component ends with this round while the fixture owns the editor, so the editor
        // is taken out first and can go into the next host.
        host.removeChildComponent(editor.get());
        pumpFor(100);
    }
}

// A pad's sample dragged out of the editor by real pointer input: the page arms the drag from its press the
// way its integration does, the processor exports the preset's WAV, and another application receives it.
// The sample browser's drag grips take a press anywhere in their box, their right edge included, where the
// list's overlay scrollbar would lie: each press arms the drag.
TEST_F(Editor, SampleBrowserGripsArmTheDragAcrossTheirWholeBox)
{
    velto::Kit kit;
    // All the pads are filled, and with long prompts, so the sample list is taller than its box at
    // the smallest editor size. Without that there would be no scrollbar to compete with the
    // grips.
    for (int pad = 0; pad < velto::numPads; ++pad)
    {
        kit.pads[(size_t)pad].title = "Hit " + juce::String(pad + 1);
        kit.pads[(size_t)pad].prompt = "a long enough prompt to fill the row of the sample browser";
        velto::test::soundLayer(kit.pads[(size_t)pad]).wav = velto::test::constantWav(0.25f, 4800);
    }
    const auto presets = velto::EditorBridge::presetDirectory();
    ASSERT_TRUE(presets.createDirectory().wasOk());
    const auto preset = presets.getChildFile("Grip Test.veltokit");
    ASSERT_TRUE(velto::saveKit(preset, kit).wasOk());
    // The kit is saved in the editor's own preset folder, because that is where the page looks,
    // and not in the temporary folder. The guard deletes it however the test ends.
    const juce::ScopeGuard removePreset{[&] { preset.deleteFile(); }};

    processor->claimProductTour([](bool) {}); // the tour's overlay would take the presses
    // The claim runs on the worker. Waiting for it here, before the page is shown, means the page
    // cannot claim the tour first.
    processor->flushWorker();
    editor->emitEvent = [this](const juce::Identifier& event, const juce::var& payload)
    { editor->getBrowser().emitEventIfBrowserIsVisible(event, payload); };
    editor->setSize(VeltoPadsEditor::minWidth, VeltoPadsEditor::minHeight); // the list scrolls
    show();
    ASSERT_TRUE(pumpUntil([&] { return evaluate("document.body.dataset.veltoState") == "\"ready\""; }));

    // Count the presses that reach a grip, whose press handler arms the drag.
    ASSERT_EQ(evaluate(R"((() => {
  window.__arms = 0;
  document.addEventListener("pointerdown", (event) => {
    if (event.button === 0 && event.target.closest(".samples-drag button") !== null) ++window.__arms;
  }, true);
  document.querySelector('button[aria-label="Show samples"]').click();
  return true;
})())"),
              "true");
    // The script clicks the preset as soon as the list holds it and then returns true, which ends
    // the polling, so it is clicked once. Until then it returns false and is tried again.
    ASSERT_TRUE(pumpUntil(
        [&]
        {
            return evaluate(
                       "(() => { const b = [...document.querySelectorAll('.samples-presets button')]"
                       ".find((e) => e.textContent === 'Grip Test'); if (b) b.click(); return !!b; })()") ==
                   "true";
        }));
    ASSERT_TRUE(pumpUntil(
        [&] { return evaluate("document.querySelectorAll('.samples-drag button').length") == "8"; }));
    EXPECT_EQ(evaluate("(() => { const l = document.querySelector('.samples-details');"
                       " return l.scrollHeight > l.clientHeight; })()"),
              "true")
        << "the list must scroll for its scrollbar to show";
    pumpFor(300);

    Screen screen;
    ASSERT_TRUE(screen.isOpen());
    const auto gripBox = [&]
    {
        const auto box = object(
            evaluate("(() => { const r = document.querySelectorAll('.samples-drag button')[0]"
                     ".getBoundingClientRect(); return {x: r.x, y: r.y, w: r.width, h: r.height}; })()"));
        return juce::Rectangle<float>((float)box["x"], (float)box["y"], (float)box["w"], (float)box["h"]);
    };
    // The page measures from its own top left corner, so the view's place on the screen is added
    // to get a point for the pointer.
    const auto origin = editor->getBrowser().getScreenPosition().toFloat();
    const auto box = gripBox();
    // The edge presses land 2 pixels inside the box. A wider box makes sure that they are
    // different places from the centre.
    ASSERT_GT(box.getWidth(), 8.0f);
    const std::pair<const char*, juce::Point<float>> presses[] = {
        {"centre", box.getCentre()},
        {"right edge", {box.getRight() - 2.0f, box.getCentreY()}},
        {"left edge", {box.getX() + 2.0f, box.getCentreY()}},
    };
    int expected = 0;
    for (const auto& [where, at] : presses)
    {
        SCOPED_TRACE(where);
        screen.move((origin + at).roundToInt());
        pumpFor(50);
        screen.button(true);
        ++expected;
        EXPECT_TRUE(pumpUntil([&] { return evaluate("window.__arms") == juce::String(expected); }, 5000))
            << evaluate("window.__arms");
        screen.button(false);
        pumpFor(100);
        // Starts the next case from the page's own count. If the press at the centre is missed,
        // the count stays 0 and the next case waits for 1 again, so one miss does not fail the
        // cases after it.
        expected = evaluate("window.__arms").getIntValue();
    }
}

// Files dragged in from a file manager: one on an empty pad loads onto it at once; one on the open pad editor
// becomes its draft's candidate, named by the file. The page only ever hears positions.
TEST_F(Editor, FilesDroppedOnAnEmptyPadAndOnTheOpenPadEditorLoad)
{
    // Writes a mono 16-bit file of 9600 samples at 48 kHz, which is a fifth of a second, and names
    // it as the test expects to see it later in the kit.
    const auto writeTone = [this](const juce::String& name)
    {
        const auto file = folder.dir.getChildFile(name);
        auto stream = file.createOutputStream();
        std::unique_ptr<juce::AudioFormatWriter> writer(
            juce::WavAudioFormat().createWriterFor(stream.get(), 48000.0, 1, 16, {}, 0));
        // The writer owns the stream now, so the pointer lets go of it to avoid deleting it twice.
        // The writer completes the WAV header when it is destroyed at the end of the lambda, so
        // the file is whole before anyone drags it.
        stream.release();
        juce::AudioBuffer<float> tone(1, 9600);
        for (int i = 0; i < tone.getNumSamples(); ++i)
            tone.setSample(0, i, 0.3f * std::sin(0.05f * (float)i));
        writer->writeFromAudioSampleBuffer(tone, 0, tone.getNumSamples());
        return file;
    };
    const auto kick = writeTone("Dropped Kick.wav");
    const auto snare = writeTone("Snare Two.wav");

    processor->claimProductTour([](bool) {});
    processor->flushWorker();
    editor->emitEvent = [this](const juce::Identifier& event, const juce::var& payload)
    { editor->getBrowser().emitEventIfBrowserIsVisible(event, payload); };
    show();
    ASSERT_TRUE(pumpUntil([&] { return evaluate("document.body.dataset.veltoState") == "\"ready\""; }));
    pumpFor(300);

    Screen screen;
    ASSERT_TRUE(screen.isOpen());
    // The selector goes through JSON to become a quoted script string, since selectors such as
    // [data-pad-index="2"] contain quotes themselves. The centre of the element is then moved from
    // page to screen coordinates.
    const auto centreOf = [&](const juce::String& selector)
    {
        const auto box =
            object(evaluate("(() => { const r = document.querySelector(" + juce::JSON::toString(selector) +
                            ").getBoundingClientRect(); return {x: r.x, y: r.y, w: r.width, "
                            "h: r.height}; })()"));
        return editor->getBrowser().getScreenPosition() +
               juce::Point<int>((int)box["x"] + (int)box["w"] / 2, (int)box["y"] + (int)box["h"] / 2);
    };
    // The condition passed along tells whether the page is marking a drop target at that moment,
    // which shows that the drag's position has reached it.
    const auto dragFile = [&](const juce::File& file, juce::Point<int> target)
    {
        EXPECT_TRUE(velto::test::dragFiles(
            screen, {juce::URL(file).toString(false).toStdString()}, target,
            [&] { return evaluate("!!document.querySelector('[data-drop-target]')") == "true"; }))
            << "the page shows the drop target";
    };
    // Pads count from 0 in the page's attribute and in the kit, but from 1 in labels: index 2 here
    // is the pad whose settings button is called "Pad 3 settings" below.
    dragFile(kick, centreOf("[data-pad-index=\"2\"]"));
    ASSERT_TRUE(pumpUntil([&] { return processor->view().populated[2]; }, 10000)) << processor->view().status;
    EXPECT_EQ(processor->view().kit.pads[2].sound().sourceFile, "Dropped Kick.wav");
    EXPECT_EQ(processor->view().kit.pads[2].title, "Dropped Kick");

    // The pad's editor is open: the next file becomes its candidate, and the pad keeps its sample until
    // saved.
    evaluate("document.querySelector('[aria-label=\"Pad 3 settings\"]').click()");
    ASSERT_TRUE(pumpUntil([&] { return evaluate("!!document.querySelector('[data-draft-id]')") == "true"; }));
    pumpFor(300);
    dragFile(snare, centreOf("[data-draft-id]"));
    ASSERT_TRUE(pumpUntil([&] { return processor->view().draft.sourceFile == "Snare Two.wav"; }, 10000))
        << processor->view().status;
    EXPECT_TRUE(processor->view().draft.hasCandidate);
    // The pad still has the first file, so the second one went to the draft only.
    EXPECT_EQ(processor->view().kit.pads[2].sound().sourceFile, "Dropped Kick.wav");
    EXPECT_TRUE(pumpUntil(
        [&]
        {
            // Until the line is drawn the query finds nothing. The fallback then gives an empty
            // string, so the polling goes on and no script error comes back.
            return evaluate("document.querySelector('[data-testid=candidate-source]')?.textContent "
                            "?? ''") == "\"From file: Snare Two.wav\"";
        },
        5000))
        << "the candidate says where it came from";
}

TEST_F(Editor, SampleDragOutOfThePageDropsTheExportedWav)
{
    velto::Kit kit;
    // Only the first pad gets a sound, so the preset lists exactly one sample, with index 0.
    kit.pads[0].title = "Kick";
    velto::test::soundLayer(kit.pads[0]).wav = velto::test::constantWav(0.25f, 4800);
    const auto presets = velto::EditorBridge::presetDirectory();
    ASSERT_TRUE(presets.createDirectory().wasOk());
    const auto preset = presets.getChildFile("Drag Test.veltokit");
    ASSERT_TRUE(velto::saveKit(preset, kit).wasOk());
    const juce::ScopeGuard removePreset{[&] { preset.deleteFile(); }};

    // This user has seen the first-open tour, whose overlay would take the press; claimed before the page
    // can ask.
    processor->claimProductTour([](bool) {});
    processor->flushWorker();
    editor->emitEvent = [this](const juce::Identifier& event, const juce::var& payload)
    { editor->getBrowser().emitEventIfBrowserIsVisible(event, payload); };
    show();
    ASSERT_TRUE(pumpUntil([&] { return evaluate("document.body.dataset.veltoState") == "\"ready\""; }));

    juce::String presetId;
    const auto listed = callNow("getPresets", {});
    ASSERT_TRUE(listed.isArray());
    // The page knows a preset by its full path. Finding it in the list first shows that the id
    // used below is one the page would really have been given.
    for (const auto& entry : *listed.getArray())
        if (entry["id"].toString() == preset.getFullPathName())
            presetId = entry["id"].toString();
    ASSERT_TRUE(presetId.isNotEmpty());
    juce::var samples;
    editor->invokeNativeFunction("getPresetSamples", {presetId}, [&](juce::var answer) { samples = answer; });
    ASSERT_TRUE(pumpUntil([&] { return !samples.isVoid(); }));
    ASSERT_EQ(samples["samples"].size(), 1) << juce::JSON::toString(samples, true);
    const auto sample = samples["samples"][0];
    ASSERT_EQ((int)sample["index"], 0);
    const auto exportId = sample["exportId"].toString();
    // The export id is also the file's place below the Exports folder, so the test knows in
    // advance which file the drag has to create.
    const auto expected = folder.dir.getChildFile("Exports").getChildFile(exportId);

    // The page's answers arrive under an id its own calls never reach; the press lands on a handle of its
    // own, the stand-in for the page's drag buttons.
    ASSERT_EQ(evaluate(R"((() => {
  const backend = window.__JUCE__.backend, resultId = 1000000;
  const drag = (window.__drag = { over: false, downs: 0, ups: 0, answers: [] });
  backend.addEventListener("__juce__complete", ({ promiseId, result }) => {
    if (promiseId === resultId) drag.answers.push(result);
  });
  document.addEventListener("pointerdown", () => {
    ++drag.downs;
    backend.emitEvent("__juce__invoke", { name: "armSampleDrag", params: [)" +
                       juce::JSON::toString(presetId) + ", 0, " + juce::JSON::toString(exportId) +
                       R"(], resultId });
  }, true);
  document.addEventListener("pointerup", () => ++drag.ups, true);
  const handle = document.createElement("div");
  Object.assign(handle.style, { position: "fixed", left: "150px", top: "150px", width: "100px",
                                height: "100px", zIndex: "2147483647" });
  handle.addEventListener("pointermove", () => (drag.over = true));
  document.body.append(handle);
  return true;
})())"),
              "true");

    // The receiver is a process of its own, so the drop crosses between applications. It reports
    // its window's position and size in its first line and the dropped address in a later one.
    Child target(VELTO_DROP_TARGET);
    const auto ready = target.line("ready");
    ASSERT_TRUE(ready.has_value());
    int tx = 0, ty = 0, tw = 0, th = 0;
    std::sscanf(ready->c_str(), "ready %d %d %d %d", &tx, &ty, &tw, &th);
    const juce::Point<int> dropPoint(tx + tw / 2, ty + th / 2);
    auto& view = editor->getBrowser();
    // The centre of the handle added above: it starts at 150 and is 100 wide and high, so 200 lies
    // in the middle.
    const auto press = view.localPointToGlobal(juce::Point<int>(200, 200));
    // If the receiver's window covered this point, the press would go to it and no drag would
    // start.
    ASSERT_FALSE(juce::Rectangle<int>(tx, ty, tw, th).contains(press));
    Screen screen;
    ASSERT_TRUE(screen.isOpen());

    // Nothing orders the page's first state after the view's mapping on screen; a press before that would go
    // to the window behind it.
    int nudge = 0;
    // The position alternates by one pixel, because moving the pointer to where it already is
    // causes no movement event. Each try is thus a real move that the handle can see once it is on
    // screen.
    ASSERT_TRUE(pumpUntil(
        [&]
        {
            screen.move(press + juce::Point<int>(nudge++ % 2, 0));
            return evaluate("window.__drag.over") == "true";
        }))
        << "the page never saw the pointer over its handle";
    screen.move(press);
    screen.button(true);
    // The page's arming call reaches the editor before this answer, and the capture it asks of the helper
    // before the next one, so the move below is the drag's and not the page's.
    ASSERT_TRUE(pumpUntil([&] { return evaluate("window.__drag.downs") == "1"; }));
    EXPECT_TRUE(view.isLeftButtonDown());
    evaluate("0");
    // This move with the button held is what turns the armed press into a drag. The page's call
    // stays unanswered until then, so waiting for its answer is waiting for the drag to begin.
    screen.move(press + juce::Point<int>(6, 4));
    ASSERT_TRUE(pumpUntil([&] { return evaluate("window.__drag.answers.length") == "1"; }));
    EXPECT_EQ(evaluate("window.__drag.answers[0]"), "\"\"") << "the page's call answers once the drag began";
    // The file has to exist when the drag begins, since the receiver may read it as soon as it is
    // dropped.
    EXPECT_TRUE(expected.existsAsFile());

    // A release drops only once the source has the target's acceptance, which its cursor shows.
    bool accepted = false;
    // Up to 20 tries of a second each. The target point shifts by 0 to 4 pixels so that each step
    // is a new movement, which gives the source another chance to offer the file and hear that it
    // is accepted.
    for (int step = 0; step < 20 && !accepted; ++step)
    {
        screen.move(dropPoint + juce::Point<int>(step % 5, 0));
        accepted = pumpUntil([&] { return screen.cursorName() == "dnd-copy"; }, 1000);
    }
    ASSERT_TRUE(accepted) << "cursor " << screen.cursorName();
    screen.button(false);
    const auto drop = target.line("drop");
    ASSERT_TRUE(drop.has_value());
    // The receiver gets the address of the exported file itself, so it must stay on disk after the
    // drag.
    EXPECT_EQ(*drop, "drop " + juce::URL(expected).toString(false).toStdString());
    juce::MemoryBlock bytes;
    ASSERT_TRUE(expected.loadFileAsData(bytes));
    EXPECT_TRUE(bytes == kit.pads[0].sound().wav) << "the preset's untrimmed WAV, as stored";

    // The drag swallowed the release; the page is handed one, so no button stays pressed.
    EXPECT_TRUE(pumpUntil([&] { return evaluate("window.__drag.ups") == "1"; })) << evaluate("window.__drag");
    EXPECT_FALSE(view.isLeftButtonDown());
    // Still one press and one answer: handing the page its release did not arm a second drag.
    EXPECT_EQ(evaluate("window.__drag.downs"), "1");
    EXPECT_EQ(evaluate("window.__drag.answers.length"), "1");
}

// A built plug-in, loaded by the host tool through its format's wrapper: its editor opens in a host window
// with the page from the archive (the helper found beside the format's binary), and closes cleanly.
void opensShowsThePageAndCloses(const char* bundle, const char* screenshot)
{
    const auto shot = juce::File(VELTO_SCREENSHOT_DIR).getChildFile(screenshot);
    // A picture left by an earlier run would otherwise pass the checks below even if this run made
    // none.
    shot.deleteFile();
    juce::ChildProcess host;
    ASSERT_TRUE(host.start(juce::StringArray{VELTO_HOST_TOOL, bundle, "--editor", "--screenshot",
                                             shot.getFullPathName(), "--after", "6"}));
    // Reads until the process closes its output, and only then waits for it to end. The other way
    // round, a host that printed more than the pipe holds would stop and never finish.
    const auto output = host.readAllProcessOutput();
    ASSERT_TRUE(host.waitForProcessToFinish(60000));
    EXPECT_EQ(host.getExitCode(), 0u) << output;
    EXPECT_TRUE(output.contains("editor: 960 x 624")) << output;
    EXPECT_TRUE(output.contains("editor closed")) << output;

    const auto image = juce::ImageFileFormat::loadFrom(shot);
    ASSERT_TRUE(image.isValid()) << output;
    EXPECT_EQ(image.getWidth(), 960);
    // Looks at every seventh pixel in both directions, so a row of 960 gives 138 samples. A window
    // in which the page never appeared would show a single colour or a few.
    juce::Array<juce::uint32> colours;
    for (int y = 0; y < image.getHeight(); y += 7)
        for (int x = 0; x < image.getWidth(); x += 7)
            colours.addIfNotAlreadyThere(image.getPixelAt(x, y).getARGB());
    EXPECT_GT(colours.size(), 8) << "the window shows more than one flat colour";
}

TEST(EditorThroughVst3, OpensShowsThePageAndCloses)
{
    // The skip sits in the test and not in the shared function, because it returns only from the
    // function it is written in.
    if (!displayAvailable())
        GTEST_SKIP() << "No X display: run the tests through scripts/with-display.sh.";
    opensShowsThePageAndCloses(VELTO_VST3_BUNDLE, "vst3-editor.png");
}

// The LV2 UI (an X11 UI that JUCE's LV2 hosting embeds) shows the same page.
TEST(EditorThroughLv2, OpensShowsThePageAndCloses)
{
    if (!displayAvailable())
        GTEST_SKIP() << "No X display: run the tests through scripts/with-display.sh.";
    opensShowsThePageAndCloses(VELTO_LV2_BUNDLE, "lv2-editor.png");
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // This process plays the host, which owns the X error handling (Xlib's default ends the process).
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    // JUCE's message loop and desktop exist for the whole run. This object is destroyed after the
    // tests have returned, so they can create editors and pump messages without starting JUCE
    // themselves.
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
