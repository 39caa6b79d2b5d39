#pragma once

#include <juce_core/juce_core.h>

namespace velto::test
{

// A folder under the temporary directory, unique also among parallel test processes, removed with everything
// in it (links inside are not followed, so a link to a system folder is safe). The prefix names the folder's
// user, for whoever finds one left behind.
struct TempFolder
{
    explicit TempFolder(const juce::String& prefix = "velto-test-");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    juce::File dir;
};

} // namespace velto::test
