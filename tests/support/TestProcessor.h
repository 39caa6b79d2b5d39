#pragma once

#include "PluginProcessor.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace velto::test
{

// A unique folder under the temporary directory, removed with everything in it.
struct TempFolder
{
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    juce::File dir;
};

// A processor for tests: its own data folder, no keyring, no analytics, and the given transport (an empty one
// would talk to the real service, so tests always pass one).
std::unique_ptr<VeltoPadsProcessor> makeProcessor(const juce::File& dataFolder, HttpTransport transport);

// A transport that answers every request with status 0, as if the network were down.
HttpTransport offlineTransport();

} // namespace velto::test
