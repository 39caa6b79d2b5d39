/*
 * Copies the host's environment, with the bus address replaced where needed, into strings and a
 * matching pointer array.
 */
#include "editor/ChildEnvironment.h"

#include "services/Credentials.h"

extern char** environ;

namespace velto
{

ChildEnvironment::ChildEnvironment()
{
    const bool noBus = !sessionBusAvailable();
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
        if (!noBus || std::string(*entry).rfind("DBUS_SESSION_BUS_ADDRESS=", 0) != 0)
            entries.emplace_back(*entry);
    if (noBus)
        entries.emplace_back("DBUS_SESSION_BUS_ADDRESS=disabled:");
    // Runs only once entries is complete: adding more could move the strings and leave these
    // pointers dangling.
    for (auto& entry : entries)
        pointers.push_back(entry.data());
    pointers.push_back(nullptr);
}

} // namespace velto
