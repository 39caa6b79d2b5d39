#include "PluginProcessor.h"

VeltoPadsProcessor::VeltoPadsProcessor(velto::HttpTransport transport, bool keyStorageEnabled,
                                       std::future<juce::String> keyFuture, const juce::File& storageFolder,
                                       std::shared_ptr<velto::Analytics> analyticsInstance)
    : juce::AudioProcessor(BusesProperties().withOutput("Stereo", juce::AudioChannelSet::stereo(), true)),
      parameters(*this, nullptr, "Parameters", layout()), client(std::move(transport)),
      storage(storageFolder),
      session([this] { triggerAsyncUpdate(); }, wrapperType, std::move(analyticsInstance)),
      account(session, generation, worker, client, keyStorageEnabled, std::move(keyFuture)),
      generation(session, drafts, account, engine, worker, client, storage, retention)
{
    drafts.requestRetention();
    worker.start({[this] { account.adoptStoredKeyIfReady(); }, [this] { drafts.runRetentionPass(); },
                  [this]
                  {
                      // A running generation is polled, and retired engine memory is freed here without the
                      // audio thread's help.
                      generation.poll();
                      drafts.runRetentionPass();
                      engine.collectRetired();
                  },
                  [this] { drafts.finalRetentionPass(); }});
}

VeltoPadsProcessor::~VeltoPadsProcessor()
{
    // Nothing here waits on the network or the keyring: requests in flight see the exit flag or the cancelled
    // key read and end within milliseconds.
    account.cancelKeyRead();
    generation.supersede(); // running jobs give up
    // The worker drains its queue before it exits, so jobs queued before destruction still run.
    worker.stop();
    account.stopCreditRequests();
    cancelPendingUpdate();
}

//==============================================================================
void VeltoPadsProcessor::enqueue(std::function<void()> job)
{
    worker.enqueue(std::move(job));
}

void VeltoPadsProcessor::flushWorker()
{
    worker.flush();
}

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
    engine.prepare(sampleRate, mixParameters.current());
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
    // Accepts stereo output only, and no input: a layout with a mono output or a sidechain as main
    // input is refused.
    return layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo() &&
           (input.isDisabled() || input.size() == 0);
}

void VeltoPadsProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    engine.render(buffer, midi, mixParameters.masterGainDb(), mixParameters.current());
    midi.clear();
}

//==============================================================================
VeltoPadsProcessor::View VeltoPadsProcessor::view() const
{
    View v;
    const auto mix = mixParameters.current();
    const auto master = mixParameters.masterGainDb();

    const auto lock = session.lock();
    session.describeLocked(v, master, mix);
    account.describeLocked(v);
    generation.describeLocked(v);
    drafts.describeLocked(v);
    v.keepRejectedGenerations = retention.keepLocked();
    v.generationStorageError = retention.errorLocked();
    return v;
}

void VeltoPadsProcessor::claimProductTour(std::function<void(bool)> callback)
{
    enqueue([this, callback] { callback(storage.claimProductTour()); });
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    auto* processor =
        new VeltoPadsProcessor({}, true, {}, velto::GenerationStorage::defaultDirectory(), nullptr);

    // The Standalone app opens a kit file named on its command line ("Velto Rivo" Kit.veltokit). It is loaded
    // after the app has restored its own saved state, so the file named wins.
    if (juce::PluginHostType::getPluginLoadedAs() == juce::AudioProcessor::wrapperType_Standalone)
    {
        for (const auto& argument : juce::JUCEApplicationBase::getCommandLineParameterArray())
        {
            // A relative argument resolves against the working directory; an absolute path is kept
            // as it is.
            const juce::File file =
                juce::File::getCurrentWorkingDirectory().getChildFile(argument.unquoted());
            if (file.hasFileExtension("veltokit") && file.existsAsFile())
            {
                juce::MessageManager::callAsync([processor, file] { processor->loadPreset(file); });
                // Only the first existing kit file is loaded; later arguments are ignored.
                break;
            }
        }
    }
    return processor;
}
