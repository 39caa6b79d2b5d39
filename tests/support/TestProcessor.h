#pragma once

#include "Eventually.h"
#include "TempFolder.h"
#include "bridge/EditorFields.h"
#include "processor/PluginProcessor.h"

#include <juce_core/juce_core.h>

#include <future>
#include <memory>

namespace velto::test
{

// A save section or preview action by the page's word, for tables of cases.
inline SaveSection saveSection(const juce::String& word)
{
    return *velto::fields::choice(juce::var(word), velto::fields::saveSections);
}
inline PreviewAction previewAction(const juce::String& word)
{
    return *velto::fields::choice(juce::var(word), velto::fields::previewActions);
}

// A processor for tests: its own data folder, no keyring, no analytics, and the given transport (an empty one
// would talk to the real service, so tests always pass one).
std::unique_ptr<VeltoPadsProcessor> makeProcessor(const juce::File& dataFolder, HttpTransport transport);

// A transport that answers every request with status 0, as if the network were down.
HttpTransport offlineTransport();

// Holds the processor's worker inside a job from construction until `release` (or destruction, so that a
// failed assertion never leaves the worker stuck), so a test can see what happens before queued work runs.
class WorkerHold
{
public:
    explicit WorkerHold(VeltoPadsProcessor& processor)
    {
        auto held = gate.get_future().share();
        processor.enqueue([held] { held.wait(); });
    }
    ~WorkerHold() { release(); }
    WorkerHold(const WorkerHold&) = delete;
    WorkerHold& operator=(const WorkerHold&) = delete;

    void release()
    {
        if (!released)
            gate.set_value();
        released = true;
    }

private:
    std::promise<void> gate;
    bool released = false;
};

} // namespace velto::test
