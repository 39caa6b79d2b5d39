#pragma once

#include "bridge/EditorFields.h"
#include "bridge/EditorGestures.h"
#include "bridge/WindowActions.h"
#include "processor/PluginProcessor.h"
#include "services/UpdateChecker.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

// The bridge's command table and what its feature units share: each unit (kits and presets, pad editing and
// previews, mixing and MIDI, account and services, the tour) registers its commands and native functions into
// the one table that `EditorBridge` dispatches. Message thread only.
namespace velto::commands
{

using Answer = WindowActions::Answer;
using Completion = std::function<void(juce::var)>;
using Arguments = juce::Array<juce::var>;

inline const juce::String invalidRequest("Invalid editor request.");

inline juce::Result invalid()
{
    return juce::Result::fail(invalidRequest);
}

// What the commands act on and remember between them, for one bridge.
struct Session
{
    Session(VeltoPadsProcessor& processorToUse, WindowActions* windowToUse, const juce::File& folder,
            std::shared_ptr<UpdateChecker> updates)
        : processor(processorToUse), window(windowToUse), updateChecker(std::move(updates)),
          presetFolder(folder), gestures(processorToUse)
    {
    }

    VeltoPadsProcessor& processor;
    WindowActions* const window; // none: what only a window can do is unavailable
    std::shared_ptr<UpdateChecker> updateChecker;
    const juce::File presetFolder;
    juce::Array<juce::File> presetFiles; // the last listing: the only files the preset commands accept
    EditorGestures gestures;
    bool ready = false;
    bool tourActive = false, tourReplay = false;
    juce::String editingDraftId;
    std::map<juce::int64, juce::Array<juce::File>> drops;
    juce::int64 nextDropId = 1;
    // Outcomes that arrive after the bridge is gone are dropped.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    // Wraps an answer that may come later, from any thread: it reaches `answer` on the message thread, and
    // only while the bridge exists.
    template <typename Value> std::function<void(Value)> later(std::function<void(Value)> answer) const
    {
        return [answer = std::move(answer), alive = std::weak_ptr<bool>(alive)](Value value)
        {
            juce::MessageManager::callAsync(
                [answer, alive, value]
                {
                    if (!alive.expired())
                        answer(value);
                });
        };
    }
    // An outside action's outcome (already on the message thread), answered with the page's `failure` text
    // while the bridge exists.
    Answer answerOpened(Answer answer, const juce::String& failure) const
    {
        return
            [answer = std::move(answer), failure, alive = std::weak_ptr<bool>(alive)](const juce::Result& r)
        {
            if (!alive.expired())
                answer(r.wasOk() ? juce::Result::ok() : juce::Result::fail(failure));
        };
    }
};

// Only a file from the last listing, by exact full path.
std::optional<juce::File> listedFile(const juce::Array<juce::File>& files, const juce::String& id);

struct Command
{
    const char* type;
    std::function<juce::Result(Session&, fields::Fields&)> run;
    // Commands whose outcome comes later answer through this instead.
    std::function<void(Session&, Answer)> runLater = {};
};

struct NativeFunction
{
    const char* name;
    std::function<void(Session&, const Arguments&, Completion)> run;
};

struct Table
{
    // A command reads every field by its rules before anything happens, and its handler runs only when all
    // of them held; the rules hand the handler the values they read, in order.
    template <typename Rules, typename Handler> void add(const char* type, Rules rules, Handler handler)
    {
        commands.push_back({type, [rules, handler](Session& session, fields::Fields& fields)
                            {
                                auto values = rules(fields);
                                if (!fields.ok)
                                    return invalid();
                                return std::apply([&](auto&... value) { return handler(session, value...); },
                                                  values);
                            }});
    }
    // A command without fields.
    template <typename Handler> void add(const char* type, Handler handler)
    {
        commands.push_back({type, [handler](Session& session, fields::Fields&) { return handler(session); }});
    }
    // A command without fields that answers once its outcome is known.
    void addLater(const char* type, std::function<void(Session&, Answer)> handler)
    {
        commands.push_back({type, {}, std::move(handler)});
    }
    void addFunction(const char* name, std::function<void(Session&, const Arguments&, Completion)> run)
    {
        functions.push_back({name, std::move(run)});
    }

    std::vector<Command> commands;
    std::vector<NativeFunction> functions;
};

// Each feature's commands and native functions.
void addKitCommands(Table& table);
void addPadCommands(Table& table);
void addMixCommands(Table& table);
void addServiceCommands(Table& table);
void addTourCommands(Table& table);
void addGenerationCommands(Table& table);

// The features' own calls, for the bridge's callers.
juce::var listPresets(Session& session);
void presetSamples(Session& session, const juce::String& presetId, Completion completion);
void exportPresetSample(Session& session, const juce::String& presetId, int pad, const juce::String& exportId,
                        std::shared_ptr<std::atomic<bool>> cancelled,
                        VeltoPadsProcessor::ExportCallback done);
void exportPreviewSample(Session& session, const juce::var& request,
                         std::shared_ptr<std::atomic<bool>> cancelled,
                         VeltoPadsProcessor::ExportCallback done);
juce::var waveform(const Session& session, const juce::String& draftId, bool generated);
juce::var zeroCrossing(const Session& session, const juce::String& draftId, bool generated, int64_t revision,
                       int64_t frame);
juce::var learnPendingNote(Session& session);
// Arms a drag of a sample out of the page; the completion gets the page's message (empty when the drag
// began or the gesture ended quietly).
void armDrag(Session& session, WindowActions::PrepareWav prepare, Completion completion, int analyticsSource);

} // namespace velto::commands
