#include "Credentials.h"

#include <libsecret/secret.h>

#include <cstring>
#include <limits>

namespace velto
{

namespace
{

const char* const itemIdentity = "com.tolvimar.veltopads.stability";
const char* const itemAccount = "api-key";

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
SecretService* connect()
{
    GError* error = nullptr;
    auto* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    g_clear_error(&error);
    return service;
}

} // namespace

juce::String loadKey()
{
    auto* service = connect();
    if (service == nullptr)
        return {};

    // No SECRET_SEARCH_UNLOCK: a locked item comes back without its secret instead of raising an unlock
    // prompt.
    const Attributes attributes;
    GError* error = nullptr;
    GList* items = secret_service_search_sync(service, &keySchema(), attributes.table,
                                              SECRET_SEARCH_LOAD_SECRETS, nullptr, &error);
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

juce::Result removeKey()
{
    const auto failure = juce::Result::fail("The keyring could not remove the saved key.");

    auto* service = connect();
    if (service == nullptr)
        return failure;

    // Clearing reports false with no error when there was nothing to delete.
    const Attributes attributes;
    GError* error = nullptr;
    secret_service_clear_sync(service, &keySchema(), attributes.table, nullptr, &error);
    const bool failed = error != nullptr;
    g_clear_error(&error);
    g_object_unref(service);

    return failed ? failure : juce::Result::ok();
}

} // namespace velto
