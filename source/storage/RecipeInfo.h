#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>

namespace velto
{

// What made a generated sample, as plain values for its WAV file's RIFF INFO chunk: the prompt as its
// comment, the generation id as its source, and the track type, seconds and seed as its subject
// ("Instrument, 2.5 seconds, seed 1234"), with the day it was made. Empty texts and unknown values are left
// out.
struct SampleRecipe
{
    juce::String prompt;          // the producer's prompt
    std::optional<uint32_t> seed; // the seed the service reported
    juce::String generationId;    // the service's id for the job
    juce::String trackType;       // the track type's name ("Instrument")
    double seconds = 0.0;         // the requested length; 0: not recorded
    juce::Time date;              // when it was generated; the epoch: not recorded
};

// Each text is cut (at a character) to this many bytes of UTF-8: room for any prompt the service takes.
constexpr int maxRecipeTextBytes = 40000;

// The LIST chunk of type INFO that records `recipe`, padding included.
juce::MemoryBlock recipeInfoChunk(const SampleRecipe& recipe);

// `wav` with the recipe's INFO chunk in place of any INFO chunk it had, just before its data chunk; every
// other chunk is kept byte for byte. `tagged` is written on success only.
juce::Result addRecipeInfo(const juce::MemoryBlock& wav, const SampleRecipe& recipe,
                           juce::MemoryBlock& tagged);

} // namespace velto
