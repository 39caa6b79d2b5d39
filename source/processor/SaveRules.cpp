#include "processor/SaveRules.h"

#include "storage/KitCodec.h"

#include <algorithm>

namespace velto
{

juce::String titleFromPrompt(const juce::String& prompt)
{
    // The first three words, as a producer would name the sound; "Sample N" stays for a prompt with none.
    auto words = juce::StringArray::fromTokens(prompt, " \t\r\n,.;:!?()[]{}\"", "");
    words.removeEmptyStrings();
    juce::String title;
    for (int i = 0; i < std::min(3, words.size()); ++i)
    {
        const auto next = title.isEmpty() ? words[i] : title + " " + words[i];
        if (next.length() > 32 && title.isNotEmpty())
            break;
        title = next.substring(0, 32);
    }
    return title.substring(0, 1).toUpperCase() + title.substring(1);
}

juce::String defaultPadTitle(int pad)
{
    return "Sample " + juce::String(pad + 1);
}

juce::Result applySave(const Kit& kit, const PadDraft& draft, SaveSection section, const Pad& request,
                       Kit& saved)
{
    const int index = draft.pad;
    if (index < 0 || index >= numPads)
        return juce::Result::fail("Invalid pad.");

    auto edited = kit;
    auto& pad = edited.pads[(size_t)index];
    const bool takesCandidate = section == SaveSection::generate || section == SaveSection::newSample;

    if (takesCandidate)
    {
        if (!draft.hasCandidate)
            return juce::Result::fail("Generate a sample before saving.");
        // The candidate replaces the pad's sound: the pad has that one layer.
        auto layer = draft.candidate.sound();
        pad.prompt = draft.candidate.prompt;
        if (draft.imported && section == SaveSection::generate)
            pad.title = draft.candidate.title;
        pad.trackType = draft.candidate.trackType;
        pad.seconds = draft.candidate.seconds;
        layer.trimStartFrame = section == SaveSection::newSample ? request.sound().trimStartFrame : 0;
        layer.trimEndFrame = section == SaveSection::newSample ? request.sound().trimEndFrame : 0;
        pad.layers = {std::move(layer)};
    }

    if (section == SaveSection::configure || section == SaveSection::newSample)
    {
        pad.title = request.title;
        pad.note = request.note;
        pad.monophonic = request.monophonic;
    }
    else if (section == SaveSection::trim)
    {
        // The first layer's, the one the draft shows.
        if (pad.isEmpty())
            return juce::Result::fail("This pad has no sample to trim.");
        pad.layers.front().trimStartFrame = request.sound().trimStartFrame;
        pad.layers.front().trimEndFrame = request.sound().trimEndFrame;
    }
    else if (section == SaveSection::clear)
    {
        Pad cleared;
        cleared.note = pad.note;
        cleared.monophonic = pad.monophonic;
        cleared.gainDb = pad.gainDb;
        cleared.pan = pad.pan;
        cleared.mute = pad.mute;
        cleared.solo = pad.solo;
        cleared.tune = pad.tune; // a host parameter, like the mix
        cleared.decayMs = pad.decayMs;
        cleared.chokeGroup = pad.chokeGroup;
        cleared.output = pad.output;
        cleared.filterType = pad.filterType;
        cleared.filterCutoffHz = pad.filterCutoffHz; // a host parameter, like the mix
        cleared.filterResonance = pad.filterResonance;
        cleared.filterVelocity = pad.filterVelocity;
        pad = std::move(cleared);
    }

    if (section != SaveSection::clear)
    {
        if (pad.isEmpty())
            return juce::Result::fail("Generate a sample before saving.");
        if (pad.title.trim().isEmpty())
            pad.title = titleFromPrompt(pad.prompt);
        if (pad.title.isEmpty())
            pad.title = defaultPadTitle(index);
        if (takesCandidate || section == SaveSection::configure)
            pad.layers.front().title = pad.title; // the first layer's title is the pad's sound's
    }

    if (auto checked = checkPadInKit(kit, index, pad); checked.failed())
        return checked;
    // Layers share the kit's room: a larger sound is refused where it would grow the kit past its bound.
    if (auto room = checkKitGrowth(kit, edited); room.failed())
        return room;
    saved = std::move(edited);
    return juce::Result::ok();
}

} // namespace velto
