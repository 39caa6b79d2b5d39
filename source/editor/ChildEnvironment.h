#pragma once

#include <string>
#include <vector>

namespace velto
{

// The environment of the programs the editor starts (the desktop's file dialogs, its opener): the host's,
// except that where the desktop has no session bus the programs find an address that leads nowhere. Left to
// themselves, their toolkits would start a bus of their own, and an accessibility bus on it, which outlive
// them and the host.
class ChildEnvironment
{
public:
    ChildEnvironment();

    // For posix_spawn: valid while this object lives.
    char* const* get() noexcept { return pointers.data(); }

private:
    std::vector<std::string> entries;
    std::vector<char*> pointers;
};

} // namespace velto
