#pragma once

#include "audio/Engine.h"
#include "processor/AccountConnection.h"
#include "processor/CloudGeneration.h"
#include "processor/KitLibrary.h"
#include "processor/MixParameters.h"
#include "processor/PadDrafts.h"
#include "processor/ProcessorParts.h"
#include "processor/SessionState.h"
#include "services/StabilityClient.h"
#include "services/Worker.h"
#include "storage/GenerationStorage.h"
#include "storage/OuttakesRetention.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <future>

namespace velto::test
{

// An audio processor that only holds the mix parameters, for parts that move or read them.
class ParameterHost : public juce::AudioProcessor
{
public:
    ParameterHost() : parameters(*this, nullptr, "Parameters", MixParameters::layout()) {}

    const juce::String getName() const override { return "Parameters"; }
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}

    juce::AudioProcessorValueTreeState parameters;
};

// What the harness puts in place before the parts: the parameters' host, and a count of the notices meant for
// the host.
struct PartsHost
{
    std::atomic<int> hostNotices{0};
    ParameterHost host;
};

// The processor's own set of parts, without the processor: tests reach each part directly, count the notices
// meant for the host, and never touch the keyring. Result polls are 5 ms apart.
struct ProcessorParts : PartsHost, velto::ProcessorParts
{
    ProcessorParts(const juce::File& dataFolder, HttpTransport transport,
                   std::future<juce::String> storedKey = std::future<juce::String>())
        : velto::ProcessorParts(host.parameters,
                                options(dataFolder, std::move(transport), std::move(storedKey), hostNotices))
    {
    }

private:
    static Options options(const juce::File& dataFolder, HttpTransport transport,
                           std::future<juce::String> storedKey, std::atomic<int>& notices)
    {
        Options made;
        made.transport = std::move(transport);
        made.storedKey = std::move(storedKey);
        made.storageFolder = dataFolder;
        made.notifyHost = [&notices] { ++notices; };
        made.workerName = "Velto parts";
        made.pollIntervalMs = 5.0;
        return made;
    }
};

} // namespace velto::test
