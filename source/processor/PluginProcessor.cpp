/*
 * Connects the host's plug-in calls to the parts that do the work. Audio blocks go to the engine
 * with the current mix and output buses, longer jobs go to the worker, and changes come back to
 * the host through an asynchronous update. The processor passes its parts a callback to itself, so
 * they are stopped before it is destroyed. The factory at the end creates the instance and, in the
 * Standalone app, queues the opening of a kit file.
 */
#include "processor/PluginProcessor.h"

VeltoPadsProcessor::VeltoPadsProcessor(velto::HttpTransport transport, bool keyStorageEnabled,
                                       std::future<juce::String> keyFuture, const juce::File& storageFolder,
                                       std::shared_ptr<velto::Analytics> analyticsInstance)
    : juce::AudioProcessor(buses()), parameters(*this, nullptr, "Parameters", layout()),
      parts(parameters, {std::move(transport), keyStorageEnabled, std::move(keyFuture), storageFolder,
                         [this] { triggerAsyncUpdate(); }, wrapperType, std::move(analyticsInstance)})
{
}

juce::AudioProcessor::BusesProperties VeltoPadsProcessor::buses()
{
    // The main stereo output, then the optional stereo outputs "Pad 1" to "Pad 8", off until a host turns
    // them on.
    auto properties = BusesProperties().withOutput("Stereo", juce::AudioChannelSet::stereo(), true);
    // Bus 0 is the main output, so the pad with index 0 is on bus 1 and the pad with index 7 on
    // bus 8.
    for (int pad = 1; pad <= velto::numPads; ++pad)
        properties =
            properties.withOutput("Pad " + juce::String(pad), juce::AudioChannelSet::stereo(), false);
    return properties;
}

VeltoPadsProcessor::~VeltoPadsProcessor()
{
    // The parts stop first, since their work can still trigger an update. Cancelling afterwards
    // also removes one triggered at the last moment, which would otherwise reach a destroyed
    // processor.
    parts.stop();
    cancelPendingUpdate();
}

//==============================================================================
void VeltoPadsProcessor::enqueue(std::function<void()> job)
{
    parts.worker.enqueue(std::move(job));
}

void VeltoPadsProcessor::flushWorker()
{
    parts.worker.flush();
}

// JUCE calls this on the message thread and merges triggers that are still pending, so a burst of
// changes may tell the host once.
void VeltoPadsProcessor::handleAsyncUpdate()
{
    updateHostDisplay(juce::AudioProcessorListener::ChangeDetails()
                          .withProgramChanged(true)
                          .withNonParameterStateChanged(true)
                          .withLatencyChanged(false)
                          .withParameterInfoChanged(false));
}

void VeltoPadsProcessor::prepareToPlay(double sampleRate, int)
{
    engine.prepare(sampleRate, parts.mix.current());
}

void VeltoPadsProcessor::releaseResources()
{
    engine.requestReset();
    engine.preview().stop();
    engine.meters().clearPadPeaks();
}

bool VeltoPadsProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    // Accepts no input channels, a stereo main output and at most one further output for each pad,
    // which makes nine buses with eight pads.
    const auto input = layouts.getMainInputChannelSet();
    if (layouts.getMainOutputChannelSet() != juce::AudioChannelSet::stereo() ||
        !(input.isDisabled() || input.size() == 0) || layouts.outputBuses.size() > 1 + velto::numPads)
        return false;
    for (int bus = 1; bus < layouts.outputBuses.size(); ++bus)
    {
        // A pad's bus is either off or stereo; mono is refused, as `outputMap` routes only buses
        // with two channels.
        const auto& set = layouts.outputBuses.getReference(bus);
        if (!set.isDisabled() && set != juce::AudioChannelSet::stereo())
            return false;
    }
    return true;
}

velto::Engine::OutputMap VeltoPadsProcessor::outputMap() const
{
    velto::Engine::OutputMap outputs;
    outputs.mainChannels = 2;
    // A pad whose bus is missing or off keeps the map's default entry. Buses that are off take no
    // channels in the buffer: with only the main output and "Pad 3" on, `padOutputs[2]` becomes 2.
    for (int pad = 1; pad <= velto::numPads && pad < getBusCount(false); ++pad)
        if (const auto* bus = getBus(false, pad);
            bus != nullptr && bus->isEnabled() && bus->getNumberOfChannels() == 2)
            outputs.padOutputs[(size_t)pad - 1] = getChannelIndexInProcessBlockBuffer(false, pad, 0);
    return outputs;
}

void VeltoPadsProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    engine.render(buffer, midi, parts.mix.masterGainDb(), parts.mix.current(), outputMap());
    // Cleared only after the engine has read the notes, so that they are not passed on as MIDI
    // output.
    midi.clear();
}

//==============================================================================
VeltoPadsProcessor::View VeltoPadsProcessor::view() const
{
    return parts.view();
}

void VeltoPadsProcessor::playNote(int note)
{
    engine.meters().setLastNote(note);
    // The matches are collected under the lock and triggered after it is released. Pads that share
    // a note all sound; a note no pad uses triggers nothing but is still recorded as the last one.
    std::array<bool, velto::numPads> mapped{};
    {
        const velto::MutexLock lock(parts.session.mutex());
        for (size_t pad = 0; pad < mapped.size(); ++pad)
            mapped[pad] = parts.session.kitLocked().pads[pad].note == note;
    }
    for (int pad = 0; pad < velto::numPads; ++pad)
        if (mapped[(size_t)pad])
            engine.trigger(pad);
}

void VeltoPadsProcessor::beginMixGesture(const juce::String& parameterId)
{
    // Begin, moves and end belong together, so that the host can record a drag as one gesture. An
    // unknown id is ignored in all three.
    if (auto* parameter = parameters.getParameter(parameterId))
        parameter->beginChangeGesture();
}

void VeltoPadsProcessor::moveMixParameter(const juce::String& parameterId, float value)
{
    // `value` is in the parameter's own units, while JUCE expects 0 to 1 when notifying the host.
    if (auto* parameter = parameters.getParameter(parameterId))
        parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}

void VeltoPadsProcessor::endMixGesture(const juce::String& parameterId)
{
    if (auto* parameter = parameters.getParameter(parameterId))
        parameter->endChangeGesture();
}

void VeltoPadsProcessor::claimProductTour(std::function<void(bool)> callback)
{
    // The callback runs on the worker, not on the caller's thread.
    enqueue([this, callback] { callback(parts.storage.claimProductTour()); });
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The caller takes ownership of the returned processor, as JUCE's plug-in wrappers expect.
    auto* processor =
        new VeltoPadsProcessor({}, true, {}, velto::GenerationStorage::defaultDirectory(), nullptr);
    // The app owns its display; a plug-in lives in a host whose displays may come and go.
    if (juce::PluginHostType::getPluginLoadedAs() != juce::AudioProcessor::wrapperType_Standalone)
        VeltoPadsProcessor::holdDisplayOnlyForEditors();

    // The Standalone app opens a kit file named on its command line ("Velto Rivo" Kit.veltokit). It is loaded
    // after the app has restored its own saved state, so the file named wins.
    if (juce::PluginHostType::getPluginLoadedAs() == juce::AudioProcessor::wrapperType_Standalone)
    {
        for (const auto& argument : juce::JUCEApplicationBase::getCommandLineParameterArray())
        {
            // A relative name is resolved against the working directory, and an absolute path is
            // taken as it is. Quotes are stripped first, since they would otherwise become part of
            // the name.
            const juce::File file =
                juce::File::getCurrentWorkingDirectory().getChildFile(argument.unquoted());
            // Other arguments are passed over, and the first existing kit file ends the search, so
            // only one is loaded.
            if (file.hasFileExtension("veltokit") && file.existsAsFile())
            {
                juce::MessageManager::callAsync([processor, file] { processor->loadPreset(file); });
                break;
            }
        }
    }
    return processor;
}
