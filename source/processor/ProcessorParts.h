#pragma once

#include "audio/Engine.h"
#include "processor/AccountConnection.h"
#include "processor/CandidateImport.h"
#include "processor/CloudGeneration.h"
#include "processor/DraftAudio.h"
#include "processor/EditorView.h"
#include "processor/KitExchange.h"
#include "processor/KitLibrary.h"
#include "processor/MixParameters.h"
#include "processor/PadDrafts.h"
#include "processor/PadLayers.h"
#include "processor/PreviewControl.h"
#include "processor/RetentionPasses.h"
#include "processor/SessionState.h"
#include "services/Analytics.h"
#include "services/StabilityClient.h"
#include "services/Worker.h"
#include "storage/GenerationStorage.h"
#include "storage/OuttakesRetention.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <future>
#include <memory>

namespace velto
{

// The processor's parts, wired to one another, with their start and stop: the processor owns one set and the
// tests drive another directly, so the two can never be wired differently.
class ProcessorParts
{
public:
    struct Options
    {
        HttpTransport transport; // empty: the client's own
        bool keyStorageEnabled = false;
        std::future<juce::String> storedKey;
        juce::File storageFolder;
        std::function<void()> notifyHost;
        juce::AudioProcessor::WrapperType wrapperType = juce::AudioProcessor::wrapperType_Undefined;
        std::shared_ptr<Analytics> analytics; // null: fetched later
        const char* workerName = "Velto Rivo worker";
        double pollIntervalMs = 0.0; // 0: the generation's own spacing of result polls
    };

    // `parameters` holds MixParameters' layout and outlives the parts. The worker starts last, once every
    // part is in place.
    ProcessorParts(juce::AudioProcessorValueTreeState& parameters, Options options);
    ~ProcessorParts() { stop(); }

    ProcessorParts(const ProcessorParts&) = delete;
    ProcessorParts& operator=(const ProcessorParts&) = delete;

    // Stops the parts without waiting on the network or the keyring: requests in flight see the cancelled key
    // read or the superseded generation and end within milliseconds. The worker drains its queue before it
    // exits, so jobs queued before this still run. Once only; later calls do nothing.
    void stop();

    // One consistent copy of what the editor shows, every part's fields taken under the session's lock.
    EditorView view() const;

    Engine engine;
    StabilityClient client;
    GenerationStorage storage;
    OuttakesRetention retention{storage};
    SessionState session;
    MixParameters mix;
    AccountConnection account;
    CloudGeneration generation;
    PreviewControl preview{session, engine};
    PadDrafts drafts{session, engine, worker, retention, generation, preview};
    CandidateImport candidates{session, drafts, worker};
    DraftAudio draftAudio{session, drafts, preview, worker, storage};
    RetentionPasses passes{session, drafts, retention, storage, worker};
    KitLibrary library{session, mix, drafts, generation, engine, worker, storage};
    PadLayers layers{session, mix, drafts, generation, engine, worker};
    KitExchange exchange{session, library, worker};
    // Last, so that it is the first to go: its jobs use everything above.
    Worker worker;

private:
    bool stopped = false;
};

} // namespace velto
