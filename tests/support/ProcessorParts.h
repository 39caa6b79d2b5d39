/*
 * Gathers the processor's parts into one test fixture, with a bare audio processor supplying the
 * parameter tree that the mix works on. Building the fixture connects the parts, shortens the poll
 * interval and only then starts the shared worker; destroying it stops the worker while every part
 * is still alive. Network traffic goes through the transport the test passes in, and files go
 * under the folder it names.
 */
#pragma once

#include "AccountConnection.h"
#include "CloudGeneration.h"
#include "Engine.h"
#include "GenerationStorage.h"
#include "KitLibrary.h"
#include "MixParameters.h"
#include "OuttakesRetention.h"
#include "PadDrafts.h"
#include "PartsWiring.h"
#include "SessionState.h"
#include "StabilityClient.h"
#include "Worker.h"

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

// The processor's parts wired to one another as the processor wires them, but without it: tests reach each
// part directly, count the notices meant for the host, and never touch the keyring. Result polls are 5 ms
// apart.
struct ProcessorParts
{
    // Members are built in declaration order, whatever order this list has. `account` and
    // `generation` are therefore handed parts declared further down that do not exist yet, so
    // their constructors may keep references to them but must not use them.
    ProcessorParts(const juce::File& dataFolder, HttpTransport transport,
                   std::future<juce::String> storedKey = std::future<juce::String>())
        : client(std::move(transport)), storage(dataFolder),
          account(session, generation, worker, client, false, std::move(storedKey)),
          generation(session, drafts, account, engine, worker, client, storage, retention)
    {
        // Set before the worker starts, so no background work can begin with another interval.
        generation.setPollInterval(5.0);
        startWorker(worker, account, drafts, generation, engine);
    }

    // Runs before any member is destroyed, so the worker stops while the parts it was started with
    // still exist.
    ~ProcessorParts() { stopWorker(worker, account, generation); }

    EditorView view() const { return describeParts(session, mix, account, generation, drafts, retention); }

    ProcessorParts(const ProcessorParts&) = delete;
    ProcessorParts& operator=(const ProcessorParts&) = delete;

    // Declared ahead of `session`, whose callback increments it, so the counter outlives that
    // callback. Being atomic, it can be raised and read on different threads.
    std::atomic<int> hostNotices{0};
    ParameterHost host;
    Engine engine;
    StabilityClient client;
    GenerationStorage storage;
    // Takes `storage`, so it must stay declared after it.
    OuttakesRetention retention{storage};
    SessionState session{[this] { ++hostNotices; }, juce::AudioProcessor::wrapperType_Undefined, nullptr};
    MixParameters mix{host.parameters};
    AccountConnection account;
    CloudGeneration generation;
    PadDrafts drafts{session, engine, worker, storage, retention, generation};
    KitLibrary library{session, mix, drafts, generation, engine, worker, storage};
    Worker worker{"Velto parts"};
};

} // namespace velto::test
