#pragma once

#include "Engine.h"
#include "Kit.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <deque>
#include <functional>
#include <mutex>

class VeltoPadsProcessor : public juce::AudioProcessor, private juce::Thread, private juce::AsyncUpdater
{
public:
    VeltoPadsProcessor();
    ~VeltoPadsProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout layout();

    std::array<velto::PadMix, velto::numPads> currentMix() const;
    void snapshotMix(velto::Kit& kit) const;

    void setStatus(const juce::String& message, const juce::String& type);
    void setStatusLocked(const juce::String& message, const juce::String& type);

    struct StatusMessage
    {
        juce::String text;
        juce::String type;
        uint64_t id = 0;
    };
    StatusMessage statusMessage() const;

    void prepareToPlay(double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    const juce::String getName() const override { return "Velto! Rivo"; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    double getTailLengthSeconds() const override { return 30.1; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return "Kit"; }
    void changeProgramName(int, const juce::String&) override {}

    // The worker: a first-in, first-out queue of jobs run one at a time on the "Velto Rivo worker" thread.
    // `enqueue` may be called from any thread, also from a job and with `stateLock` held.
    void enqueue(std::function<void()> job);
    // Blocks until every job queued before this call has run. Never call it on the worker thread.
    void flushWorker();

    // Tells the host that the kit (program and non-parameter state) changed; coalesced on the message thread.
    using juce::AsyncUpdater::triggerAsyncUpdate;

    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    juce::AudioProcessorValueTreeState parameters;
    velto::Engine engine;
    juce::MidiKeyboardState keyboardState;

private:
    void run() override;
    void handleAsyncUpdate() override;

    std::atomic<float>* masterGainDb = nullptr;
    // Per pad: GainDb, Pan, Mute, Solo.
    std::array<std::array<std::atomic<float>*, 4>, velto::numPads> padValues{};

    mutable std::mutex stateLock;
    velto::Kit kit;
    juce::String status;
    juce::String statusType = "info";
    uint64_t statusId = 0;

    std::mutex queueLock; // taken after stateLock, never before it
    std::deque<std::function<void()>> queue;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VeltoPadsProcessor)
};
