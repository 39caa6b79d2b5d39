#include "FakeStability.h"
#include "TestProcessor.h"
#include "processor/PluginProcessor.h"
#include "services/Credentials.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// POSIX leaves this declaration to the program. runInChild copies the list to build the child's
// environment.
extern char** environ;

using namespace velto;

namespace
{

const juce::String saveFailed = "The keyring could not save the key. You can connect for this session only.";
const juce::String removeFailed = "The keyring could not remove the saved key.";
const juce::String noSessionBus =
    "No desktop session bus: the keyring is unavailable. You can connect for this session only.";

// Every item carrying the key's identity, in any collection and whatever its schema, with its secret's bytes.
std::vector<std::string> storedSecrets()
{
    // GLib wants the error pointer null on entry. g_clear_error sets it back to null, so the
    // search further down can use the same variable again.
    GError* error = nullptr;
    auto* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    EXPECT_NE(service, nullptr) << (error != nullptr ? error->message : "");
    g_clear_error(&error);
    // The expectation above has already failed the test here, so this empty list cannot pass for
    // an empty keyring.
    if (service == nullptr)
        return {};

    // No destroy functions are given, because the keys and values are string literals that the
    // table must not free.
    auto* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, (gpointer) "service", (gpointer) "com.tolvimar.veltopads.stability");
    g_hash_table_insert(attributes, (gpointer) "account", (gpointer) "api-key");
    // The null schema makes the attributes alone decide what matches. SEARCH_ALL asks for more
    // than the first match, and as the unlock flag is left out, locked items are listed as they
    // are and no prompt appears.
    auto* items = secret_service_search_sync(
        service, nullptr, attributes, (SecretSearchFlags)(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
        nullptr, &error);
    EXPECT_EQ(error, nullptr) << (error != nullptr ? error->message : "");
    g_clear_error(&error);

    std::vector<std::string> secrets;
    for (auto* entry = items; entry != nullptr; entry = entry->next)
    {
        // A locked item has no secret loaded and gives null. It is still added below, as an empty
        // string, so the size of the result counts locked items too.
        auto* value = secret_item_get_secret(SECRET_ITEM(entry->data));
        gsize size = 0;
        const auto* data = value != nullptr ? secret_value_get(value, &size) : nullptr;
        // The size is passed explicitly, so the bytes are taken as they are and do not end at a
        // zero byte.
        secrets.emplace_back(data != nullptr ? data : "", size);
        if (value != nullptr)
            secret_value_unref(value);
    }
    // The search hands over both the list and a reference to each item, so both are released here.
    g_list_free_full(items, g_object_unref);
    g_hash_table_unref(attributes);
    g_object_unref(service);
    return secrets;
}

std::string utf8(const juce::String& text)
{
    return text.toStdString();
}

// The same pair of attributes that storedSecrets searches for. The caller owns the table and has
// to unref it.
GHashTable* identityAttributes()
{
    auto* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, (gpointer) "service", (gpointer) "com.tolvimar.veltopads.stability");
    g_hash_table_insert(attributes, (gpointer) "account", (gpointer) "api-key");
    return attributes;
}

// Writes an item with the key's identity and these exact bytes, into `collection` (an alias or object path).
bool storeRaw(const char* collection, const void* data, size_t size)
{
    // The entry with the null name ends the attribute list. The attribute names must match the
    // keys from identityAttributes.
    static const SecretSchema schema = {"com.tolvimar.veltopads.stability",
                                        SECRET_SCHEMA_NONE,
                                        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    GError* error = nullptr;
    // The explicit length and the neutral content type let bytes through that are not text, such
    // as 'k', 0xff, 0xfe, 'y'.
    auto* value = secret_value_new((const gchar*)data, (gssize)size, "application/octet-stream");
    auto* attributes = identityAttributes();
    // With a null service libsecret uses its shared default one, so no service object has to be
    // opened or released here.
    const auto stored = secret_service_store_sync(nullptr, &schema, attributes, collection, "test item",
                                                  value, nullptr, &error);
    EXPECT_EQ(error, nullptr) << (error != nullptr ? error->message : "");
    g_clear_error(&error);
    g_hash_table_unref(attributes);
    secret_value_unref(value);
    return stored;
}

// A second collection, created and locked without any prompt through gnome-keyring's own interface, holding
// one item with the key's identity: what a locked store looks like to the lookup.
class LockedCollection
{
public:
    // Each step needs the result of the one before, so the first failure returns early and leaves
    // `ready` false. The test asserts `ready` before it relies on the locked item.
    LockedCollection()
    {
        GError* error = nullptr;
        bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        g_clear_error(&error);
        if (bus == nullptr)
            return;

        // The "plain" algorithm negotiates no encryption, so the password below can be handed over
        // as bare bytes with empty parameters.
        auto* opened = call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
                            g_variant_new("(sv)", "plain", g_variant_new_string("")), "(vo)");
        if (opened == nullptr)
            return;
        GVariant* output = nullptr;
        const gchar* session = nullptr;
        // "&o" lends a pointer into `opened`, so the path is copied before `opened` is released.
        // "v" hands over a reference of its own, which has to be released separately.
        g_variant_get(opened, "(v&o)", &output, &session);
        const std::string sessionPath = session;
        g_variant_unref(output);
        g_variant_unref(opened);

        GVariantBuilder properties;
        g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Collection.Label",
                              g_variant_new_string("velto-locked-test"));
        // The secret in the order the service expects: session path, algorithm parameters (none),
        // the two bytes of the password, content type.
        auto* master = g_variant_new(
            "(o@ay@ays)", sessionPath.c_str(), g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "pw", 2, 1), "text/plain");
        auto* created =
            call("/org/freedesktop/secrets", "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                 "CreateWithMasterPassword", g_variant_new("(a{sv}@(oayays))", &properties, master), "(o)");
        if (created == nullptr)
            return;
        const gchar* collection = nullptr;
        g_variant_get(created, "(&o)", &collection);
        // Copied before the reply that owns the text is released. From here on the path is not
        // empty, which tells the destructor that there is a collection to delete.
        path = collection;
        g_variant_unref(created);

        // The item goes in while the new collection is still unlocked; Lock follows afterwards. 10
        // is the length of "locked-key" without its terminator.
        if (!storeRaw(path.c_str(), "locked-key", 10))
            return;
        const gchar* paths[] = {path.c_str()};
        auto* locked = call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
                            g_variant_new("(@ao)", g_variant_new_objv(paths, 1)), "(aoo)");
        ready = locked != nullptr;
        if (locked != nullptr)
            g_variant_unref(locked);
    }

    // Deleting the collection takes its item along, so the lifecycle test can end on an empty
    // store. The path is empty when creation failed, and the bus is released last because the
    // Delete call needs it.
    ~LockedCollection()
    {
        if (!path.empty())
            if (auto* deleted =
                    call(path.c_str(), "org.freedesktop.Secret.Collection", "Delete", nullptr, "(o)"))
                g_variant_unref(deleted);
        if (bus != nullptr)
            g_object_unref(bus);
    }

    // A copy would delete the collection and release the bus a second time.
    LockedCollection(const LockedCollection&) = delete;
    LockedCollection& operator=(const LockedCollection&) = delete;

    bool ready = false;

private:
    // Fails the running test on an error and returns null, so callers only have to stop. Floating
    // `arguments` are taken over by the call, a reply of another type than `replyType` counts as
    // an error, and the caller has to unref the reply. The timeout is 5000 ms.
    GVariant* call(const char* object, const char* interface, const char* method, GVariant* arguments,
                   const char* replyType)
    {
        GError* error = nullptr;
        auto* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", object, interface, method,
                                                  arguments, G_VARIANT_TYPE(replyType),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        EXPECT_EQ(error, nullptr) << method << ": " << (error != nullptr ? error->message : "");
        g_clear_error(&error);
        return reply;
    }

    GDBusConnection* bus = nullptr;
    std::string path;
};

// Runs one test of this binary in a child process with these environment variables set (or removed, for no
// value) and expects it to pass: libsecret and GIO keep their bus connection for the life of the process.
void runInChild(const char* test,
                const std::vector<std::pair<std::string, std::optional<std::string>>>& changes)
{
    std::vector<std::string> environment;
    for (auto** entry = environ; *entry != nullptr; ++entry)
    {
        const std::string text(*entry);
        const auto changed = [&](const auto& change) { return text.rfind(change.first + "=", 0) == 0; };
        if (text.rfind("VELTO_CREDENTIALS_CHILD=", 0) != 0 &&
            std::none_of(changes.begin(), changes.end(), changed))
            environment.push_back(text);
    }
    for (const auto& [name, value] : changes)
        if (value)
            environment.push_back(name + "=" + *value);
    environment.push_back("VELTO_CREDENTIALS_CHILD=1");

    auto executable =
        juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName().toStdString();
    std::string filter = std::string("--gtest_filter=") + test;
    std::vector<char*> argv = {executable.data(), filter.data(), nullptr};
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, executable.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's failures are printed above";
}

// The same, with the session bus at `busAddress`.
void runInChild(const char* test, const std::string& busAddress)
{
    runInChild(test, {{"DBUS_SESSION_BUS_ADDRESS", busAddress}});
}

} // namespace

// The real Secret Service of the private session that scripts/with-keyring.sh starts. One test walks through
// the item's whole life, because the item is shared by every process using the store (ctest runs tests in
// parallel processes).
class CredentialsStore : public ::testing::Test
{
protected:
    // Skipping in SetUp keeps the test body from running at all. For the second variable its
    // presence is enough; its value is not looked at.
    void SetUp() override
    {
        const auto* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (bus == nullptr || *bus == 0)
            GTEST_SKIP() << "No D-Bus session bus, so no Secret Service: run the tests through "
                            "scripts/with-keyring.sh (scripts/test.sh does) to exercise the real key store.";
        if (std::getenv("VELTO_PRIVATE_KEYRING") == nullptr)
            GTEST_SKIP()
                << "Not inside the private keyring session of scripts/with-keyring.sh; skipped so that "
                   "the user's own keyring is never touched.";
    }
};

// The blocks build on each other: each starts from the store as the block before left it, so their
// order matters.
TEST_F(CredentialsStore, ItemLifecycle)
{
    {
        SCOPED_TRACE("nothing stored: no key, and removing succeeds");
        // Clears whatever an earlier, interrupted run may have left, so the second removal below
        // really meets an empty store.
        ASSERT_TRUE(removeKey().wasOk());
        EXPECT_TRUE(loadKey().isEmpty());
        EXPECT_TRUE(removeKey().wasOk());
        EXPECT_TRUE(storedSecrets().empty());
    }
    {
        SCOPED_TRACE("storing twice replaces the data of the one item");
        ASSERT_TRUE(storeKey("first-key_0123").wasOk());
        EXPECT_EQ(loadKey(), "first-key_0123");
        ASSERT_TRUE(storeKey("second-key_4567").wasOk());
        EXPECT_EQ(loadKey(), "second-key_4567");
        // Exactly one entry: a second item beside the first would fail here even if loadKey
        // happened to return the newer one.
        EXPECT_EQ(storedSecrets(), std::vector<std::string>{"second-key_4567"});
    }
    {
        SCOPED_TRACE("characters outside ASCII are kept as their exact UTF-8 bytes");
        // Mixes characters of one, two and four UTF-8 bytes, so a conversion through a narrower
        // character set would show up in the comparison of the raw bytes.
        const auto nonAscii =
            juce::String::fromUTF8("\xd0\xba\xd0\xbb\xd1\x8e\xd1\x87-caf\xc3\xa9-\xf0\x9f\x94\x91");
        ASSERT_TRUE(storeKey(nonAscii).wasOk());
        EXPECT_EQ(loadKey(), nonAscii);
        EXPECT_EQ(storedSecrets(), std::vector<std::string>{utf8(nonAscii)});
        ASSERT_TRUE(removeKey().wasOk());
        EXPECT_TRUE(loadKey().isEmpty());
        EXPECT_TRUE(storedSecrets().empty());
    }
    {
        SCOPED_TRACE("another program's bytes that are no text are no key");
        // 0xff and 0xfe cannot occur in UTF-8. The array has no terminator, so sizeof gives
        // exactly the 4 bytes to store.
        const char garbage[] = {'k', '\xff', '\xfe', 'y'};
        ASSERT_TRUE(storeRaw(SECRET_COLLECTION_DEFAULT, garbage, sizeof(garbage)));
        EXPECT_TRUE(loadKey().isEmpty());
        EXPECT_TRUE(removeKey().wasOk());
        EXPECT_TRUE(storedSecrets().empty());
    }
    {
        SCOPED_TRACE("a locked item reads as no key, without a prompt");
        // Lives until the end of this block. Its destructor deletes the locked item before the
        // last check of the test.
        const LockedCollection locked;
        ASSERT_TRUE(locked.ready);
        EXPECT_EQ(storedSecrets().size(), 1u);
        EXPECT_TRUE(loadKey().isEmpty());

        // The locked item stays, so removal must not claim success ("Disconnected." while the key is kept).
        ASSERT_TRUE(storeKey("unlocked-key").wasOk());
        // Two items match at this point, the locked one and "unlocked-key" in an unlocked
        // collection. One is left after the removal, hence the failure message.
        EXPECT_EQ(removeKey().getErrorMessage(), removeFailed);
        EXPECT_EQ(storedSecrets().size(), 1u); // the locked one, whose secret cannot be read
    }
    EXPECT_TRUE(storedSecrets().empty());
}

// libsecret and GIO keep their bus connection for the life of the process, so the unreachable store is tried
// in a child process (this test binary, filtered to this test) whose session bus address leads nowhere.
TEST(CredentialsWithoutService, LoadIsEmptyAndWritesFail)
{
    // The child takes this branch and returns at its end. Without that return it would go on to
    // start a child of its own.
    if (std::getenv("VELTO_CREDENTIALS_CHILD") != nullptr)
    {
        EXPECT_TRUE(loadKey().isEmpty());
        EXPECT_EQ(storeKey("unsaved-key").getErrorMessage(), saveFailed);
        EXPECT_EQ(removeKey().getErrorMessage(), removeFailed);
        // With true an unreachable store is no failure, although the plain call just above reports
        // one.
        EXPECT_TRUE(removeKey(true).wasOk());

        // A key connected for this session only can be dropped although no store can be reached.
        velto::test::FakeStability fake;
        velto::test::TempFolder folder;
        VeltoPadsProcessor processor(fake.transport(), true, {}, folder.dir, nullptr);
        // First with remembering, where the failed save becomes the status, then for this session
        // only, which connects. Each call is followed by a flush, so its work is done before the
        // view is read.
        processor.connect("good-key", true);
        processor.flushWorker();
        EXPECT_EQ(processor.view().status, saveFailed);
        processor.connect("good-key", false);
        processor.flushWorker();
        EXPECT_TRUE(processor.view().connected);
        processor.disconnect();
        processor.flushWorker();
        EXPECT_EQ(processor.view().status, "Disconnected.");
        EXPECT_FALSE(processor.view().connected);
        return;
    }

    const juce::TemporaryFile missingSocket; // never created
    runInChild("CredentialsWithoutService.LoadIsEmptyAndWritesFail",
               "unix:path=" + missingSocket.getFile().getFullPathName().toStdString());
}

// A session bus that accepts the connection and never says a word: the key read started by a processor hangs
// in it, and removing the plug-in must not wait for it.
TEST(CredentialsWithStalledService, DestroyingTheProcessorDoesNotWaitForTheKeyRead)
{
    if (std::getenv("VELTO_CREDENTIALS_CHILD") != nullptr)
    {
        velto::test::FakeStability fake;
        velto::test::TempFolder folder;
        auto processor = std::make_unique<VeltoPadsProcessor>(
            fake.transport(), true, std::future<juce::String>(), folder.dir, nullptr);
        processor->flushWorker();
        // Taken after the flush, so the time for starting up does not count towards the limit.
        const auto started = std::chrono::steady_clock::now();
        processor.reset();
        // Far below the bus's own 25 s timeout, far above a prompt return.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        return;
    }

    // Picks an unused name for the socket and deletes the file that bind creates there when it
    // goes out of scope.
    const juce::TemporaryFile socketFile;
    const auto path = socketFile.getFile().getFullPathName().toStdString();
    // Close-on-exec keeps the listener out of the child, so this process alone holds it.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly less, because the copy below takes the terminating zero as well: a path as long as
    // the array would write one byte past its end.
    ASSERT_LT(path.size(), sizeof(address.sun_path));
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listener, 8), 0); // the kernel accepts; nobody ever answers

    // Returns only after the child has ended, so the listener stays open for the child's whole
    // life. Closed earlier, it would make the connection fail at once instead of hang.
    runInChild("CredentialsWithStalledService.DestroyingTheProcessorDoesNotWaitForTheKeyRead",
               "unix:path=" + path);
    ::close(listener);
}

// Without a session bus (no address and none in the runtime folder) D-Bus would start one for the process by
// running dbus-launch, whose bus and keyring daemon outlive the host. Nothing may run it: no key is read,
// saving says why, the settings page hears why, and a key still connects for the session. The child finds a
// stand-in dbus-launch first on its PATH, which leaves a mark when it runs.
TEST(CredentialsWithoutSessionBus, NothingStartsABusAndTheSettingsSayWhy)
{
    if (std::getenv("VELTO_CREDENTIALS_CHILD") != nullptr)
    {
        const juce::File mark(juce::String(std::getenv("VELTO_AUTOLAUNCH_MARK")));
        EXPECT_FALSE(sessionBusAvailable());
        EXPECT_EQ(keyringUnavailableReason(), noSessionBus);
        EXPECT_TRUE(loadKey().isEmpty());
        EXPECT_EQ(storeKey("unsaved-key").getErrorMessage(), noSessionBus);
        EXPECT_TRUE(removeKey(true).wasOk());

        velto::test::FakeStability fake;
        velto::test::TempFolder folder;
        VeltoPadsProcessor processor(fake.transport(), true, {}, folder.dir, nullptr);
        processor.flushWorker();
        EXPECT_EQ(processor.view().keyringUnavailable, noSessionBus);
        processor.connect("good-key", true);
        processor.flushWorker();
        EXPECT_EQ(processor.view().status, noSessionBus);
        EXPECT_FALSE(processor.view().connected);
        processor.connect("good-key", false);
        processor.flushWorker();
        EXPECT_TRUE(processor.view().connected);
        processor.disconnect();
        processor.flushWorker();
        EXPECT_EQ(processor.view().status, "Disconnected.");
        EXPECT_FALSE(mark.exists()) << "dbus-launch ran";
        return;
    }

    const velto::test::TempFolder scratch;
    const auto bin = scratch.dir.getChildFile("bin"), runtime = scratch.dir.getChildFile("runtime");
    ASSERT_TRUE(bin.createDirectory() && runtime.createDirectory());
    const auto launcher = bin.getChildFile("dbus-launch");
    ASSERT_TRUE(launcher.replaceWithText("#!/bin/sh\necho ran > \"$VELTO_AUTOLAUNCH_MARK\"\nexit 1\n", false,
                                         false, "\n"));
    ASSERT_TRUE(launcher.setExecutePermission(true));
    const auto mark = scratch.dir.getChildFile("autolaunched");
    const char* path = std::getenv("PATH");
    const char* display = std::getenv("DISPLAY");
    // GIO autolaunches only where there is a display (the stand-in never opens it).
    runInChild(
        "CredentialsWithoutSessionBus.NothingStartsABusAndTheSettingsSayWhy",
        {{"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
         {"DISPLAY", display != nullptr && *display != 0 ? display : ":0"},
         {"XDG_RUNTIME_DIR", runtime.getFullPathName().toStdString()},
         {"PATH", bin.getFullPathName().toStdString() + ":" + (path != nullptr ? path : "/usr/bin:/bin")},
         {"VELTO_AUTOLAUNCH_MARK", mark.getFullPathName().toStdString()}});
    EXPECT_FALSE(mark.exists()) << "dbus-launch ran";
}
