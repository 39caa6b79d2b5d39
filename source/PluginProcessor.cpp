#include "PluginProcessor.h"

#include <future>

namespace
{
constexpr const char* padKindNames[] = {"Volume", "Pan", "Mute", "Solo"};

juce::String padVolumeText(float value, int)
{
    if (value <= -60.0f)
        return juce::String(juce::CharPointer_UTF8("\xe2\x88\x92\xe2\x88\x9e")); // U+2212 U+221E
    return juce::String(value, 1);
}
} // namespace

VeltoPadsProcessor::VeltoPadsProcessor()
    : juce::AudioProcessor(BusesProperties().withOutput("Stereo", juce::AudioChannelSet::stereo(), true)),
      juce::Thread("Velto Rivo worker"), parameters(*this, nullptr, "Parameters", layout())
{
    masterGainDb = parameters.getRawParameterValue("masterGainDb");
    for (int pad = 0; pad < velto::numPads; ++pad)
        for (int kind = 0; kind < 4; ++kind)
            padValues[(size_t)pad][(size_t)kind] =
                parameters.getRawParameterValue(velto::padParameterId(pad, kind));

    startThread();
}

VeltoPadsProcessor::~VeltoPadsProcessor()
{
    // The worker drains its queue before it exits, so jobs queued before destruction still run.
    signalThreadShouldExit();
    notify();
    stopThread(-1);
    cancelPendingUpdate();
}

//==============================================================================
void VeltoPadsProcessor::enqueue(std::function<void()> job)
{
    {
        std::lock_guard<std::mutex> lock(queueLock);
        queue.push_back(std::move(job));
    }
    notify();
}

void VeltoPadsProcessor::flushWorker()
{
    jassert(getThreadId() != juce::Thread::getCurrentThreadId());
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    enqueue([done] { done->set_value(); });
    finished.wait();
}

void VeltoPadsProcessor::run()
{
    for (;;)
    {
        // The stored API key is adopted here, before each job, once the account connection exists.

        std::function<void()> job;
        {
            std::lock_guard<std::mutex> lock(queueLock);
            if (!queue.empty())
            {
                job = std::move(queue.front());
                queue.pop_front();
            }
        }

        if (job)
        {
            job();
            continue;
        }

        if (threadShouldExit())
            break;

        // Idle pass: a running generation is polled here once the cloud workflow exists; retired engine
        // memory is freed without the audio thread's help.
        engine.collectRetired();
        wait(50);
    }
    // The last retention pass of rejected generations runs here once outtakes retention exists.
}

void VeltoPadsProcessor::handleAsyncUpdate()
{
    updateHostDisplay(juce::AudioProcessorListener::ChangeDetails()
                          .withProgramChanged(true)
                          .withNonParameterStateChanged(true)
                          .withLatencyChanged(false)
                          .withParameterInfoChanged(false));
}

juce::AudioProcessorValueTreeState::ParameterLayout VeltoPadsProcessor::layout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout result;

    result.add(
        std::make_unique<juce::AudioParameterFloat>(juce::ParameterID{"masterGainDb", 1}, "Master Volume",
                                                    juce::NormalisableRange<float>(-60.0f, 6.0f, 0.1f), -6.0f,
                                                    juce::AudioParameterFloatAttributes().withLabel("dB")));

    for (int pad = 0; pad < velto::numPads; ++pad)
    {
        const auto name = "Pad " + juce::String(pad + 1) + " ";
        result.add(std::make_unique<juce::AudioParameterFloat>(
            juce::ParameterID{velto::padParameterId(pad, 0), 2}, name + padKindNames[0],
            juce::NormalisableRange<float>(-60.0f, 6.0f, 0.1f), 0.0f,
            juce::AudioParameterFloatAttributes().withLabel("dB").withStringFromValueFunction(
                padVolumeText)));
        result.add(std::make_unique<juce::AudioParameterFloat>(
            juce::ParameterID{velto::padParameterId(pad, 1), 2}, name + padKindNames[1],
            juce::NormalisableRange<float>(-1.0f, 1.0f, 0.001f), 0.0f));
    }

    for (int pad = 0; pad < velto::numPads; ++pad)
    {
        const auto name = "Pad " + juce::String(pad + 1) + " ";
        for (int kind = 2; kind < 4; ++kind)
            result.add(std::make_unique<juce::AudioParameterBool>(
                juce::ParameterID{velto::padParameterId(pad, kind), 3}, name + padKindNames[kind], false));
    }
    return result;
}

std::array<velto::PadMix, velto::numPads> VeltoPadsProcessor::currentMix() const
{
    std::array<velto::PadMix, velto::numPads> mix{};
    for (size_t pad = 0; pad < mix.size(); ++pad)
    {
        const auto& values = padValues[pad];
        mix[pad].gainDb = values[0]->load();
        mix[pad].pan = values[1]->load();
        mix[pad].mute = values[2]->load() >= 0.5f;
        mix[pad].solo = values[3]->load() >= 0.5f;
    }
    return mix;
}

void VeltoPadsProcessor::snapshotMix(velto::Kit& target) const
{
    const auto mix = currentMix();
    for (size_t pad = 0; pad < mix.size(); ++pad)
    {
        auto& p = target.pads[pad];
        p.gainDb = mix[pad].gainDb;
        p.pan = mix[pad].pan;
        p.mute = mix[pad].mute;
        p.solo = mix[pad].solo;
    }
}

void VeltoPadsProcessor::setStatus(const juce::String& message, const juce::String& type)
{
    std::lock_guard<std::mutex> lock(stateLock);
    setStatusLocked(message, type);
}

void VeltoPadsProcessor::setStatusLocked(const juce::String& message, const juce::String& type)
{
    status = message;
    statusType = type;
    ++statusId;
}

VeltoPadsProcessor::StatusMessage VeltoPadsProcessor::statusMessage() const
{
    std::lock_guard<std::mutex> lock(stateLock);
    return {status, statusType, statusId};
}

void VeltoPadsProcessor::prepareToPlay(double sampleRate, int)
{
    engine.prepare(sampleRate, currentMix());
}

void VeltoPadsProcessor::releaseResources()
{
    engine.resetRequested = true;
    engine.stopPreview();
    engine.clearPadPeaks();
}

bool VeltoPadsProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const auto input = layouts.getMainInputChannelSet();
    return layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo() &&
           (input.isDisabled() || input.size() == 0);
}

void VeltoPadsProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    engine.render(buffer, midi, masterGainDb->load(), currentMix());
    midi.clear();
}

juce::AudioProcessorEditor* VeltoPadsProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor(*this);
}

void VeltoPadsProcessor::getStateInformation(juce::MemoryBlock&)
{
    // The kit encoding that carries the host state is not built yet.
}

void VeltoPadsProcessor::setStateInformation(const void*, int) {}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VeltoPadsProcessor();
}
