#pragma once

#include "processor/PadDrafts.h"
#include "processor/PreviewControl.h"
#include "processor/SessionState.h"
#include "services/Worker.h"
#include "storage/GenerationStorage.h"
#include "storage/SampleExport.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

namespace velto
{

// The open draft's decoded audio as the page uses it: the waveforms of its saved sample and its take, their
// preview through the preview transport, and either written as a WAV file for a drag out of the page. Each
// request names the draft and, for the take, its revision, and is dropped or refused once they are stale.
class DraftAudio
{
public:
    DraftAudio(SessionState& session, PadDrafts& drafts, PreviewControl& transport, Worker& worker,
               GenerationStorage& storage);

    DraftAudio(const DraftAudio&) = delete;
    DraftAudio& operator=(const DraftAudio&) = delete;

    // A draft's decoded take (generated) or saved sample, with the take's revision (0 for the saved sample);
    // nothing for another draft or when there is no audio.
    struct Waveform
    {
        std::shared_ptr<const PreviewAudio> audio;
        int64_t revision = 0;
    };
    std::optional<Waveform> waveform(const juce::String& draftId, bool generated) const;

    // The draft's sample or take in the preview player, on the worker; a request that a stop overtakes is
    // dropped.
    void preview(const juce::String& draftId, bool generated, int64_t revision, PreviewAction action,
                 int64_t startFrame, int64_t endFrame, double positionFrame);
    PreviewControl::State previewState() const;

    // The range startFrame..endFrame of the draft's take (generated, at its revision) or saved sample
    // (revision 0), written in the exports folder on the worker; `done` runs there with the file, or with the
    // message that refuses it (neither once cancelled).
    void exportSample(const juce::String& draftId, bool generated, int64_t revision, int64_t startFrame,
                      int64_t endFrame, std::shared_ptr<std::atomic<bool>> cancelled, ExportCallback done);

private:
    SessionState& session;
    PadDrafts& drafts;
    PreviewControl& transport;
    Worker& worker;
    GenerationStorage& storage;
};

} // namespace velto
