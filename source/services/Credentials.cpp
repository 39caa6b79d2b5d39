#include "services/Credentials.h"

#include <libsecret/secret.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

namespace velto
{

namespace
{

const char* const itemIdentity = "com.tolvimar.veltopads.stability";
const char* const itemAccount = "api-key";
const char* const noSessionBus =
    "No desktop session bus: the keyring is unavailable. You can connect for this session only.";

const SecretSchema& keySchema()
{
    static const SecretSchema schema = {itemIdentity,
                                        SECRET_SCHEMA_NONE,
                                        {
                                            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        },
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    return schema;
}

// The two identifying attributes; the table borrows the constant strings.
struct Attributes
{
    Attributes() : table(g_hash_table_new(g_str_hash, g_str_equal))
    {
        g_hash_table_insert(table, (gpointer) "service", (gpointer)itemIdentity);
        g_hash_table_insert(table, (gpointer) "account", (gpointer)itemAccount);
    }
    ~Attributes() { g_hash_table_unref(table); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;

    GHashTable* table;
};

// The shared connection to the service, or null when no Secret Service can be reached. Errors carry nothing
// the user could act on beyond the fixed messages, so they are only released.
SecretService* connect(GCancellable* cancellable = nullptr)
{
    GError* error = nullptr;
    auto* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellable, &error);
    g_clear_error(&error);
    return service;
}

} // namespace

bool sessionBusAvailable()
{
    // The two places GLib and libdbus look before they fall back to starting a bus ("autolaunch").
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address != 0)
        return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime != '/')
        return false;
    struct stat info;
    return ::stat((std::string(runtime) + "/bus").c_str(), &info) == 0;
}

juce::String keyringUnavailableReason()
{
    return sessionBusAvailable() ? juce::String() : juce::String(noSessionBus);
}

KeyReadCancellation::KeyReadCancellation() : cancellable(g_cancellable_new()) {}

KeyReadCancellation::~KeyReadCancellation()
{
    g_object_unref(G_CANCELLABLE(cancellable));
}

void KeyReadCancellation::cancel()
{
    g_cancellable_cancel(G_CANCELLABLE(cancellable));
}

juce::String loadKey(const KeyReadCancellation* cancellation)
{
    if (!sessionBusAvailable())
        return {};
    auto* cancellable = cancellation != nullptr ? G_CANCELLABLE(cancellation->native()) : nullptr;
    auto* service = connect(cancellable);
    if (service == nullptr)
        return {};

    // No SECRET_SEARCH_UNLOCK: a locked item comes back without its secret instead of raising an unlock
    // prompt.
    const Attributes attributes;
    GError* error = nullptr;
    GList* items = secret_service_search_sync(service, &keySchema(), attributes.table,
                                              SECRET_SEARCH_LOAD_SECRETS, cancellable, &error);
    g_clear_error(&error);

    juce::String key;
    for (auto* entry = items; entry != nullptr && key.isEmpty(); entry = entry->next)
    {
        auto* value = secret_item_get_secret(SECRET_ITEM(entry->data));
        if (value == nullptr)
            continue;

        gsize size = 0;
        const auto* bytes = secret_value_get(value, &size);
        // The store is shared with other programs: bytes that are no UTF-8 text (or hold a NUL) are no key.
        if (bytes != nullptr && size > 0 && size < (gsize)std::numeric_limits<int>::max() &&
            memchr(bytes, 0, size) == nullptr && juce::CharPointer_UTF8::isValidString(bytes, (int)size))
            key = juce::String::fromUTF8(bytes, (int)size);
        secret_value_unref(value);
    }

    g_list_free_full(items, g_object_unref);
    g_object_unref(service);
    return key;
}

juce::Result storeKey(const juce::String& key)
{
    if (!sessionBusAvailable())
        return juce::Result::fail(noSessionBus);
    const auto failure =
        juce::Result::fail("The keyring could not save the key. You can connect for this session only.");

    auto* service = connect();
    if (service == nullptr)
        return failure;

    const auto utf8 = key.toUTF8();
    auto* value = secret_value_new(utf8.getAddress(), (gssize)utf8.sizeInBytes() - 1, "text/plain");

    // Storing with the same attributes into the default collection replaces the data of the existing item.
    const Attributes attributes;
    GError* error = nullptr;
    const auto stored =
        secret_service_store_sync(service, &keySchema(), attributes.table, SECRET_COLLECTION_DEFAULT,
                                  "Velto! Rivo Stability API key", value, nullptr, &error);
    g_clear_error(&error);
    secret_value_unref(value);
    g_object_unref(service);

    return stored ? juce::Result::ok() : failure;
}

juce::Result removeKey(bool sessionOnly)
{
    const auto failure = juce::Result::fail("The keyring could not remove the saved key.");
    if (!sessionBusAvailable())
        return sessionOnly ? juce::Result::ok() : failure;

    auto* service = connect();
    if (service == nullptr)
        return sessionOnly ? juce::Result::ok() : failure;

    // Each matching item is deleted on its own, locked ones included, and the store is searched again
    // afterwards: a bulk clear skips items of a locked collection and still reports success. Nothing here
    // unlocks, so removal never raises a prompt; a locked item that stays is reported.
    const Attributes attributes;
    const auto matching = [&]
    {
        GError* error = nullptr;
        auto* items = secret_service_search_sync(service, &keySchema(), attributes.table, SECRET_SEARCH_ALL,
                                                 nullptr, &error);
        const bool searched = error == nullptr;
        g_clear_error(&error);
        return std::make_pair(searched, items);
    };

    auto [searched, items] = matching();
    for (auto* entry = items; entry != nullptr; entry = entry->next)
    {
        GError* error = nullptr;
        secret_item_delete_sync(SECRET_ITEM(entry->data), nullptr, &error);
        g_clear_error(&error);
    }
    g_list_free_full(items, g_object_unref);

    bool removed = false;
    if (searched)
    {
        auto [searchedAgain, remaining] = matching();
        removed = searchedAgain && remaining == nullptr;
        g_list_free_full(remaining, g_object_unref);
    }
    g_object_unref(service);
    return removed ? juce::Result::ok() : failure;
}

} // namespace velto
