#pragma once

#include "model/Kit.h"
#include "processor/PreviewControl.h"
#include "processor/SaveRules.h"
#include "services/StabilityClient.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>

// The rules for values that arrive from the page, one place for the bridge's commands and the editor's native
// functions alike: texts held to the model's own limits, whole numbers in range, and the page's words for its
// choices. Nothing from the page is trusted.
namespace velto::fields
{

constexpr int maxDraftId = 128;
constexpr int maxPresetId = 4096;
constexpr int maxExportId = 256;
constexpr int maxPrompt = velto::limits::maxPromptLength;
constexpr int maxTitle = velto::limits::maxTitleLength;
constexpr int maxDescription = velto::limits::maxDescriptionLength;
constexpr int maxKey = velto::StabilityClient::maxKeyLength;
constexpr int64_t maxFrame = 5800000;
constexpr int64_t maxRevision = 2147483647;

// The page's words for its choices, letter case included; past the boundary only the values are used.
template <typename Enum> struct Named
{
    const char* name;
    Enum value;
};

enum class SampleSource
{
    saved,
    generated
};
inline constexpr Named<SampleSource> sampleSources[] = {{"saved", SampleSource::saved},
                                                        {"generated", SampleSource::generated}};

inline constexpr Named<velto::PreviewAction> previewActions[] = {{"play", velto::PreviewAction::play},
                                                                 {"pause", velto::PreviewAction::pause},
                                                                 {"stop", velto::PreviewAction::stop},
                                                                 {"seek", velto::PreviewAction::seek}};

// What the preview player plays, as the page reads it; it plays nothing yet ("") until it is first asked.
inline constexpr Named<velto::PreviewSource> previewSources[] = {
    {"browser", velto::PreviewSource::browser},
    {"saved", velto::PreviewSource::saved},
    {"generated", velto::PreviewSource::generated}};

inline constexpr Named<velto::SaveSection> saveSections[] = {{"configure", velto::SaveSection::configure},
                                                             {"trim", velto::SaveSection::trim},
                                                             {"new", velto::SaveSection::newSample},
                                                             {"generate", velto::SaveSection::generate},
                                                             {"clear", velto::SaveSection::clear}};

inline constexpr Named<velto::PadControl> padControls[] = {
    {"gainDb", velto::PadControl::gainDb}, {"pan", velto::PadControl::pan},
    {"mute", velto::PadControl::mute},     {"solo", velto::PadControl::solo},
    {"tune", velto::PadControl::tune},     {"decay", velto::PadControl::decay}};

enum class TourEvent
{
    started,
    completed,
    dismissed,
    abandoned
};
inline constexpr Named<TourEvent> tourEvents[] = {{"started", TourEvent::started},
                                                  {"completed", TourEvent::completed},
                                                  {"dismissed", TourEvent::dismissed},
                                                  {"abandoned", TourEvent::abandoned}};

// A string of at most `max` code points (counted only up to max + 1, so a huge text costs no more).
std::optional<juce::String> text(const juce::var& value, int max, bool nonEmpty = false);
// An int, 64-bit int or double that is finite, whole and within lo..hi; numeric strings fail.
std::optional<int64_t> integer(const juce::var& value, int64_t lo, int64_t hi);
std::optional<double> number(const juce::var& value, double lo, double hi);
std::optional<int> padIndex(const juce::var& value);

// One of the named choices, letter case included.
template <typename Enum, size_t count>
std::optional<Enum> choice(const juce::var& value, const Named<Enum> (&names)[count])
{
    if (value.isString())
        for (const auto& candidate : names)
            if (value.toString() == candidate.name)
                return candidate.value;
    return std::nullopt;
}

// The page's word for `value`, empty for a value it has no word for.
template <typename Enum, size_t count> const char* nameOf(Enum value, const Named<Enum> (&names)[count])
{
    for (const auto& candidate : names)
        if (candidate.value == value)
            return candidate.name;
    return "";
}

// The fields of one object from the page. Each reader marks the set as failed instead of returning early, so
// a command reads all its fields and acts only when `ok` is still set.
class Fields
{
public:
    explicit Fields(const juce::var& value) : object(value.isArray() ? nullptr : value.getDynamicObject()) {}

    bool isObject() const { return object != nullptr; }
    bool has(const char* name) const { return object != nullptr && object->hasProperty(name); }
    juce::var get(const char* name) const
    {
        return object != nullptr ? object->getProperty(name) : juce::var();
    }

    juce::String text(const char* name, int max, bool nonEmpty = false)
    {
        return held(velto::fields::text(get(name), max, nonEmpty));
    }
    int64_t integer(const char* name, int64_t lo, int64_t hi)
    {
        return held(velto::fields::integer(get(name), lo, hi));
    }
    double number(const char* name, double lo, double hi)
    {
        return held(velto::fields::number(get(name), lo, hi));
    }
    bool boolean(const char* name)
    {
        const auto value = get(name);
        return held(value.isBool() ? std::optional<bool>((bool)value) : std::nullopt);
    }
    template <typename Enum, size_t count> Enum choice(const char* name, const Named<Enum> (&names)[count])
    {
        return held(velto::fields::choice(get(name), names));
    }
    velto::TrackType trackType(const char* name) { return held(velto::parseTrackType(get(name))); }

    juce::String draftId() { return text("draftId", maxDraftId, true); }
    int padIndex() { return (int)integer("index", 0, velto::numPads - 1); }
    int note() { return (int)integer("note", 0, 127); }
    int64_t frame(const char* name, int64_t lo = 0) { return integer(name, lo, maxFrame); }

    // A rule across fields.
    void require(bool held)
    {
        if (!held)
            ok = false;
    }

    bool ok = true;

private:
    template <typename Value> Value held(const std::optional<Value>& value)
    {
        if (!value)
        {
            ok = false;
            return {};
        }
        return *value;
    }

    juce::DynamicObject* object;
};

} // namespace velto::fields
