// Feeds the editor bridge what a hostile page could send: any JSON value, or an array of them sent one after
// another, through `dispatch` and the preview export request, with the whole processor behind the bridge.
// Besides crashes, leaks and undefined behaviour, a refusal with a message the bridge does not define is a
// finding.

#include "BuildSettings.h"
#include "TestWav.h"
#include "bridge/EditorBridge.h"
#include "storage/KitCodec.h"

#include <juce_events/juce_events.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace
{

struct Harness
{
    Harness()
    {
        // No background service may reach the network or the user's data folder.
        ::setenv("VELTO_ANALYTICS_DISABLED", "1", 1);
        ::setenv("VELTO_UPDATES_DISABLED", "1", 1);

        // "dispatch-data" in the working folder, so that seeds can name the listed presets by their paths.
        folder.deleteRecursively();
        folder.getChildFile("Presets").createDirectory();
        velto::Kit kit;
        kit.title = "Drums";
        for (int pad = 0; pad < 3; ++pad)
            kit.pads[(size_t)pad].layers = {velto::layerFromPad(
                kit.pads[(size_t)pad], velto::test::constantWav(0.5f, 480 * (pad + 1), 48000, 1 + pad % 2))};
        velto::saveKit(folder.getChildFile("Presets/Drums.veltokit"), kit);
        velto::saveKit(folder.getChildFile("Presets/Kit 2.veltokit"), velto::Kit());

        processor = std::make_unique<VeltoPadsProcessor>(
            [](const juce::String&, const juce::String&, const juce::String&, const juce::MemoryBlock&,
               const velto::HttpCancelled&) { return velto::HttpResponse{}; },
            false, std::future<juce::String>(), folder, nullptr);
        processor->prepareToPlay(48000.0, 256);

        velto::UpdateChecker::Options options;
        options.directory = folder;
        options.currentVersion = "1.2.0";
        options.startThread = false;
        updates = std::make_shared<velto::UpdateChecker>(options);

        for (const auto* message :
             {"Invalid editor request.", "Could not open the Velto! Rivo documentation in your browser.",
              "Could not open the bundled third-party licenses.", "The folder action is unavailable.",
              "The preset picker is unavailable.", "Preset not found. Reopen the kit menu to refresh it.",
              "Confirm replacement of the current kit first.",
              "This pad editor has closed. Open the pad again to load a file.",
              "Sample not found. Refresh the preset list to try again.",
              "Those files are no longer available. Drop them again.", "Choose 1, 2, 4 or 8 variations.",
              "Choose take, layer or fill as the destination.",
              "At most 16 generations can be queued at a time.",
              "The prompt is longer than 10000 characters.",
              "The seed must be from 0 to 4,294,967,294 (0 lets Stability choose one).",
              "Enter a style of at most 200 characters.", "The description is longer than 10000 characters.",
              "Enter a prompt for each checked row.", "Check at least one row to generate."})
            messages.add(message);
        messages.add("Could not open " + juce::URL(VELTO_STABILITY_PLATFORM_URL).getDomain() +
                     " in your browser.");
    }

    juce::ScopedJuceInitialiser_GUI juce;
    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile("dispatch-data");
    std::unique_ptr<VeltoPadsProcessor> processor;
    std::shared_ptr<velto::UpdateChecker> updates;
    juce::StringArray messages;
    bool opens = false;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Harness harness;

    const auto* text = reinterpret_cast<const char*>(data);
    if (size > 65536 || !juce::CharPointer_UTF8::isValidString(text, (int)size))
        return 0;
    juce::var input;
    if (juce::JSON::parse(juce::String::fromUTF8(text, (int)size), input).failed())
        return 0;

    auto& processor = *harness.processor;
    {
        // A window whose outside actions open and fail by turns, and whose dialogs choose nothing.
        struct Window : velto::WindowActions
        {
            explicit Window(bool& opensToUse) : opens(opensToUse) {}
            void answer(Answer opened)
            {
                opened((opens = !opens) ? juce::Result::ok() : juce::Result::fail("No."));
            }
            void openPage(const juce::String&, Answer opened) override { answer(std::move(opened)); }
            void openLicenceNotices(Answer opened) override { answer(std::move(opened)); }
            void openFolder(const juce::File&, Answer opened) override { answer(std::move(opened)); }
            void chooseKit() override {}
            void saveKit(const juce::String&, const juce::String&, bool) override {}
            void chooseAudioFile(std::function<void(const juce::File&)>) override {}
            void armSampleDrag(PrepareWav, Answer done, std::function<void()>) override
            {
                done(juce::Result::ok());
            }
            void sendToPage(const juce::Identifier&, const juce::var&) override {}
            bool& opens;
        } window(harness.opens);
        velto::EditorBridge bridge(processor, harness.folder.getChildFile("Presets"), harness.updates,
                                   &window);
        bridge.presets();

        const auto commands = input.isArray() ? *input.getArray() : juce::Array<juce::var>{input};
        for (const auto& command : commands)
        {
            const auto result = bridge.dispatch(command);
            if (result.failed() && !harness.messages.contains(result.getErrorMessage()))
                __builtin_trap();

            bridge.exportPreviewSample(command, nullptr, [](const juce::Result&, const juce::File&) {});
            bridge.learnPendingNote();
            juce::AudioBuffer<float> buffer(2, 64);
            juce::MidiBuffer midi;
            processor.processBlock(buffer, midi);
        }
        juce::JSON::toString(bridge.snapshot(), true, 15);
        juce::JSON::toString(bridge.meters(), true, 15);
    }
    // The bridge's destructor queued its clean-up; let the worker finish it before the next input.
    processor.flushWorker();
    return 0;
}
