// Pad editing and previews: a pad's draft from its opening to its save, its candidates (generated, or the
// user's own file), the preview player, a draft's waveform and zero crossings, a pad's shape, and a drag of
// the previewed range out of the page.

#include "audio/ZeroCrossing.h"
#include "bridge/BridgeCommands.h"
#include "bridge/EditorViews.h"

#include <cmath>

namespace velto::commands
{

using namespace fields;
using juce::Result;

namespace
{
const juce::String editorClosed("This pad editor has closed. Open the pad again to load a file.");
} // namespace

void exportPreviewSample(Session& session, const juce::var& request,
                         std::shared_ptr<std::atomic<bool>> cancelled,
                         VeltoPadsProcessor::ExportCallback done)
{
    // The request comes from the page as it was when the drag was armed, and it is checked here
    // for the first time. All fields are read before the one test of fields.ok, and a failure is
    // reported through done because nothing is returned to the caller.
    Fields fields(request);
    const auto draftId = fields.draftId();
    const auto source = fields.choice("source", sampleSources);
    const auto revision = fields.integer("revision", 0, maxRevision);
    const auto startFrame = fields.frame("startFrame");
    const auto endFrame = fields.frame("endFrame", 1);
    if (!fields.isObject() || !fields.ok)
        return done(juce::Result::fail("Invalid sample export request."), {});
    // The revision goes along with the frames, since they are positions in that revision of the
    // audio.
    session.processor.exportPreviewSample(draftId, source == SampleSource::generated, revision, startFrame,
                                          endFrame, std::move(cancelled), std::move(done));
}

juce::var waveform(const Session& session, const juce::String& draftId, bool generated)
{
    return views::waveform(session.processor.waveform(draftId, generated));
}

juce::var zeroCrossing(const Session& session, const juce::String& draftId, bool generated, int64_t revision,
                       int64_t frame)
{
    // A void answer covers a draft with no waveform, one whose audio is absent, and a revision
    // that has moved on. In the last case the frame was counted in other audio, so a crossing near
    // it would mean nothing in the audio now held.
    const auto shown = session.processor.waveform(draftId, generated);
    if (!shown || shown->audio == nullptr || shown->revision != revision)
        return {};
    // The search reaches 20 ms from the frame, rounded up to whole frames: 882 frames at 44100 Hz,
    // and 221 at 11025 Hz, where the exact figure is 220.5.
    const auto reach = (int64_t)std::ceil(shown->audio->sampleRate * 0.02);
    // The cast selects the 64-bit integer form of juce::var, whichever type the platform uses for
    // int64_t.
    return (juce::int64)nearestZeroCrossing(shown->audio->audio, frame, reach);
}

void addPadCommands(Table& table)
{
    table.add(
        "beginPadEdit",
        [](Fields& f) {
            return std::tuple{f.draftId(), f.padIndex()};
        },
        [](Session& session, const juce::String& draftId, int index)
        {
            // The session remembers the draft this page is editing before the processor is told to
            // open it.
            session.editingDraftId = draftId;
            session.processor.beginPadEdit(index, draftId);
            return Result::ok();
        });
    // Names only the draft and not its pad. The discardTake command below takes the same id but
    // goes to discardPadTake, so the two are not interchangeable.
    table.add(
        "discardPadEdit", [](Fields& f) { return std::tuple{f.draftId()}; },
        [](Session& session, const juce::String& draftId)
        {
            session.processor.discardPadEdit(draftId);
            return Result::ok();
        });
    table.add(
        "discardTake", [](Fields& f) { return std::tuple{f.draftId()}; },
        [](Session& session, const juce::String& draftId)
        {
            session.processor.discardPadTake(draftId);
            return Result::ok();
        });
    table.add(
        "generatePreview",
        [](Fields& f)
        {
            // The length is read as a whole number of seconds from 1 to 30 and becomes a double
            // only when it is handed to the processor.
            return std::tuple{f.draftId(), f.trackType("trackType"), f.text("prompt", maxPrompt),
                              f.integer("seconds", 1, 30)};
        },
        [](Session& session, const juce::String& draftId, TrackType trackType, const juce::String& prompt,
           int64_t seconds)
        {
            session.processor.generatePreview(draftId, prompt, (double)seconds, trackType);
            return Result::ok();
        });
    table.add(
        "loadAudioFile",
        [](Fields& f) {
            return std::tuple{f.draftId(), f.padIndex()};
        },
        [](Session& session, const juce::String& draftId, int index)
        {
            // Only the open draft of that pad; the path never passes through the page.
            const auto view = session.processor.view();
            // Both the id and the pad have to match, so a request left over from an earlier editor
            // does not open a dialog.
            if (view.draft.id != draftId || view.draft.index != index)
                return Result::fail(editorClosed);
            if (session.window == nullptr)
                return Result::fail("The file dialog is unavailable.");
            auto& processor = session.processor;
            // The chosen file arrives through a callback, by which time the session may have
            // ended, so the token is checked first. The draft id is captured by value and handed
            // over with the file, which ties the file to the draft it was chosen for.
            session.window->chooseAudioFile(
                [&processor, draftId, index,
                 alive = std::weak_ptr<bool>(session.alive)](const juce::File& file)
                {
                    if (!alive.expired())
                        processor.importPadCandidate(index, draftId, file);
                });
            return Result::ok();
        });
    table.add(
        "savePadDraft",
        [](Fields& f)
        {
            const auto draftId = f.draftId();
            const auto section = f.choice("section", saveSections);
            // The pad only carries the fields that belong to the section, and the others keep
            // their defaults. The section must therefore travel with it, as the processor cannot
            // tell from the pad alone which values were sent.
            Pad pad;
            if (section == SaveSection::configure || section == SaveSection::newSample)
            {
                pad.title = f.text("title", maxTitle);
                pad.note = f.note();
                pad.monophonic = f.boolean("monophonic");
            }
            // A new sample needs both groups of fields, so this is a second test and not an else.
            // The one layer is created here because the trim range is stored in a layer and a
            // fresh draft pad is not assumed to have one.
            if (section == SaveSection::trim || section == SaveSection::newSample)
            {
                // The range of the layer the draft shows, carried by the request's one layer.
                pad.layers.resize(1);
                pad.layers.front().trimStartFrame = f.frame("trimStartFrame");
                pad.layers.front().trimEndFrame = f.frame("trimEndFrame");
            }
            return std::tuple{draftId, section, pad};
        },
        [](Session& session, const juce::String& draftId, SaveSection section, const Pad& pad)
        {
            session.processor.savePadDraft(draftId, section, pad);
            return Result::ok();
        });
    table.add(
        "preview",
        [](Fields& f)
        {
            // The position is optional, and -1 stands for one that was not sent, which keeps it
            // apart from a request to use frame 0.
            return std::tuple{f.draftId(),
                              f.choice("source", sampleSources),
                              f.choice("action", previewActions),
                              f.integer("revision", 0, maxRevision),
                              f.frame("startFrame"),
                              f.frame("endFrame"),
                              f.has("positionFrame") ? (double)f.frame("positionFrame") : -1.0};
        },
        [](Session& session, const juce::String& draftId, SampleSource source, PreviewAction action,
           int64_t revision, int64_t startFrame, int64_t endFrame, double position)
        {
            // The source is reduced to whether it is the generated one, so a further source added
            // to sampleSources would be treated like the existing one that is not generated.
            session.processor.preview(draftId, source == SampleSource::generated, revision, action,
                                      startFrame, endFrame, position);
            return Result::ok();
        });
    table.add(
        "padShape",
        [](Fields& f)
        {
            // This Pad is only a container for the five values read here. Its remaining fields
            // hold defaults and must not reach the kit.
            Pad shape;
            shape.attackMs = f.number("attackMs", 0.0, limits::maxAttackMs);
            shape.reverse = f.boolean("reverse");
            shape.chokeGroup = (int)f.integer("chokeGroup", 0, limits::maxChokeGroup);
            shape.velocity = f.number("velocity", 0.0, 1.0);
            shape.output = (int)f.integer("output", 0, limits::maxOutput);
            return std::tuple{f.padIndex(), shape};
        },
        [](Session& session, int index, const Pad& shape)
        {
            // Only the five shape values are copied onto the pad as it is now. Passing the parsed
            // shape to editPad directly would replace the title, note, layers and the rest with
            // defaults.
            auto pad = session.processor.view().kit.pads[(size_t)index];
            pad.attackMs = shape.attackMs;
            pad.reverse = shape.reverse;
            pad.chokeGroup = shape.chokeGroup;
            pad.velocity = shape.velocity;
            pad.output = shape.output;
            session.processor.editPad(index, pad);
            return Result::ok();
        });

    table.addFunction(
        "getWaveform",
        [](Session& session, const Arguments& arguments, Completion complete)
        {
            // The count is tested before an argument is read. A malformed request gets an empty
            // answer, the same kind of value in both query functions here, instead of a message.
            const auto source = arguments.size() == 2 ? choice(arguments[1], sampleSources) : std::nullopt;
            if (!source || !text(arguments[0], maxDraftId))
                return complete(juce::var());
            complete(waveform(session, arguments[0].toString(), *source == SampleSource::generated));
        });
    table.addFunction("getZeroCrossing",
                      [](Session& session, const Arguments& arguments, Completion complete)
                      {
                          // The count is kept in a variable because three arguments depend on it.
                          // With a wrong count the source is empty, so the test below stops before
                          // it reads the first argument.
                          const bool counted = arguments.size() == 4;
                          const auto source = counted ? choice(arguments[1], sampleSources) : std::nullopt;
                          const auto revision =
                              counted ? integer(arguments[2], 0, maxRevision) : std::nullopt;
                          const auto frame = counted ? integer(arguments[3], 0, maxFrame) : std::nullopt;
                          if (!source || !revision || !frame || !text(arguments[0], maxDraftId))
                              return complete(juce::var());
                          complete(zeroCrossing(session, arguments[0].toString(),
                                                *source == SampleSource::generated, *revision, *frame));
                      });
    table.addFunction(
        "armPreviewDrag",
        [](Session& session, const Arguments& arguments, Completion complete)
        {
            // Only the outer shape is checked when the drag is armed. The fields inside are read
            // by exportPreviewSample when the file is prepared, so a bad field shows up there and
            // not here.
            if (arguments.size() != 1 || !arguments[0].isObject())
                return complete("Invalid sample export request.");
            // The request is copied so that the callback can hold it after the arguments are gone;
            // the drag's analytics source is also taken from it.
            const auto request = arguments[0];
            armDrag(
                session,
                [&session, alive = std::weak_ptr<bool>(session.alive), request](auto cancelled, auto ready)
                {
                    if (!alive.expired())
                        exportPreviewSample(session, request, std::move(cancelled), std::move(ready));
                },
                std::move(complete), request["source"].toString() == "generated" ? 2 : 1);
        });
}

} // namespace velto::commands
