/*
 * Checks velto::applySave, which turns a kit, a draft, a section and a requested pad into a new
 * kit or a refusal message. A table drives the pad at index 3 through the sections: each row
 * builds its kit and draft afresh, saves into a marked output kit, then compares the message and,
 * on success, the saved pad and its neighbours. Two further tests cover a draft without a valid
 * pad and a kit too full for another sound. The pad's sample and the draft's differ in length,
 * 4800 against 2400 frames, so the size of the saved WAV tells which one was kept.
 */
#include "TestKit.h"
#include "TestWav.h"
#include "processor/SaveRules.h"
#include "storage/KitCodec.h"

#include <gtest/gtest.h>

#include <functional>

using velto::test::constantWav;

namespace
{

// What pad 4 (index 3) holds when the save finds it.
enum class Start
{
    sample,
    unnamedSample,
    empty
};

// What the draft brings along. A take carries a prompt and no title, while a file carries a title
// and a source name and no prompt, so the two exercise different ways of naming the pad.
enum class Candidate
{
    none,
    take,
    file
};

// Pad 4 (index 3) with a shaped mix and, but when empty, a trimmed sample, named from its prompt unless
// unnamed; the other pads keep their default notes 36 to 43.
velto::Kit kitWithPad3(Start start)
{
    velto::Kit kit;
    auto& pad = kit.pads[3];
    if (start != Start::empty)
    {
        // The trim of 100 to 4000 differs from the default of 0 and 0, so a check can tell a kept
        // trim from a dropped one.
        velto::test::soundLayer(pad).wav = constantWav(0.5f, 4800);
        velto::test::soundLayer(pad).trimStartFrame = 100;
        velto::test::soundLayer(pad).trimEndFrame = 4000;
    }
    if (start == Start::sample)
    {
        // An unnamed sample gets neither field, which leaves a blank request nothing but the pad's
        // number to fall back on.
        pad.title = "Dusty kick";
        pad.prompt = "dusty kick";
    }
    // The mix is set on an empty pad too. The monophonic flag is true here and false in what
    // request() builds, so the checks can tell the pad's own settings from the requested ones.
    pad.gainDb = -3.0f;
    pad.pan = 0.25f;
    pad.mute = true;
    pad.tune = 5.0f;
    pad.decayMs = 250.0f;
    pad.chokeGroup = 2;
    pad.output = 4;
    pad.monophonic = true;
    return kit;
}

// The pad index goes in unchecked, so a test can pass -1. Without a candidate only the id and the
// pad are set, and hasCandidate keeps its default.
velto::PadDraft draftFor(int pad, Candidate candidate)
{
    velto::PadDraft draft;
    draft.id = "d1";
    draft.pad = pad;
    if (candidate == Candidate::none)
        return draft;
    draft.hasCandidate = true;
    draft.imported = candidate == Candidate::file;
    velto::test::soundLayer(draft.candidate).wav = constantWav(0.25f, 2400);
    draft.candidate.trackType = velto::TrackType::SFX;
    draft.candidate.seconds = 3.0;
    if (candidate == Candidate::file)
    {
        draft.candidate.title = "Snare Crack";
        velto::test::soundLayer(draft.candidate).sourceFile = "Snare Crack.flac";
    }
    else
    {
        draft.candidate.prompt = "glass shatter, close";
    }
    return draft;
}

// A pad as the editor would send it. Fields without a parameter keep their defaults, so a section
// that takes the requested settings also takes those defaults.
velto::Pad request(const juce::String& title, int note, int64_t trimStart = 0, int64_t trimEnd = 0)
{
    velto::Pad pad;
    pad.title = title;
    pad.note = note;
    velto::test::soundLayer(pad).trimStartFrame = trimStart;
    velto::test::soundLayer(pad).trimEndFrame = trimEnd;
    return pad;
}

} // namespace

// Each section of a pad editor's save over the kit it finds: what it keeps of the pad and the draft, and the
// message that refuses it. A refused save leaves the kit it was given alone, and a save never touches another
// pad.
TEST(SaveRules, EachSectionKeepsWhatItSavesOrRefusesWithItsMessage)
{
    // These two must be built like the samples in draftFor and kitWithPad3, since the checks
    // compare byte sizes with them. Change a length there and it has to change here as well.
    const auto take = constantWav(0.25f, 2400);
    const auto sample = constantWav(0.5f, 4800);
    struct Case
    {
        const char* name;
        Start start;
        Candidate candidate;
        velto::SaveSection section;
        velto::Pad request;
        juce::String refusal; // empty: saved
        // Runs only after an accepted save. Null leaves just the checks that the loop makes for
        // every accepted row.
        std::function<void(const velto::Pad&)> check;
    };
    using velto::SaveSection;
    // The pad numbers in the messages count from 1 and follow from the default notes: 36 belongs
    // to pad 1, and 43 to pad 8, as 43 - 36 + 1 = 8. A range is empty when its end is not past its
    // start, so both 20 to 10 and 50 to 50 are refused.
    const Case cases[] = {
        {"configure with a blank title names the pad from its prompt",
         Start::sample,
         Candidate::none,
         SaveSection::configure,
         request("   ", 39),
         {},
         [&](const velto::Pad& pad)
         {
             EXPECT_EQ(pad.title, "Dusty kick");
             EXPECT_EQ(pad.note, 39);
             // Configure takes the flag from the request, which leaves it false, over the true
             // that the kit held.
             EXPECT_FALSE(pad.monophonic);
             EXPECT_EQ(pad.sound().wav.getSize(), sample.getSize());
             EXPECT_EQ(pad.sound().trimEndFrame, 4000); // the trim stays
         }},
        {"configure with a blank title and no prompt names the pad by its number",
         Start::unnamedSample,
         Candidate::none,
         SaveSection::configure,
         request({}, 39),
         {},
         [](const velto::Pad& pad) { EXPECT_EQ(pad.title, "Sample 4"); }},
        {"trim",
         Start::sample,
         Candidate::none,
         SaveSection::trim,
         request({}, 0, 10, 20),
         {},
         [](const velto::Pad& pad)
         {
             EXPECT_EQ(pad.sound().trimStartFrame, 10);
             EXPECT_EQ(pad.sound().trimEndFrame, 20);
             // The request's title is blank, yet a trim must not erase the name or rename the pad.
             EXPECT_EQ(pad.title, "Dusty kick");
             EXPECT_EQ(pad.note, 39); // the request's note is no part of a trim
         }},
        {"an empty trim range", Start::sample, Candidate::none, SaveSection::trim, request({}, 0, 20, 10),
         "Choose a non-empty sample range.", nullptr},
        {"generate without a candidate", Start::sample, Candidate::none, SaveSection::generate,
         request("x", 39), "Generate a sample before saving.", nullptr},
        {"a new sample without a candidate", Start::sample, Candidate::none, SaveSection::newSample,
         request("x", 39), "Generate a sample before saving.", nullptr},
        {"configure with another pad's note", Start::sample, Candidate::none, SaveSection::configure,
         request("x", 36), "That MIDI note is assigned to pad 1.", nullptr},
        {"clear keeps the note and the mix and drops the sample, title, prompt and trim",
         Start::sample,
         Candidate::none,
         SaveSection::clear,
         request({}, 0),
         {},
         [](const velto::Pad& pad)
         {
             EXPECT_TRUE(pad.sound().wav.isEmpty());
             // The request asks for note 0, but clearing ignores it and the pad stays playable on
             // its own note.
             EXPECT_EQ(pad.note, 39);
             EXPECT_TRUE(pad.title.isEmpty());
             EXPECT_TRUE(pad.prompt.isEmpty());
             EXPECT_EQ(pad.sound().trimStartFrame, 0);
             EXPECT_EQ(pad.sound().trimEndFrame, 0);
             EXPECT_EQ(pad.gainDb, -3.0f);
             EXPECT_EQ(pad.pan, 0.25f);
             EXPECT_TRUE(pad.mute);
             EXPECT_EQ(pad.tune, 5.0f);
             EXPECT_EQ(pad.decayMs, 250.0f);
             EXPECT_EQ(pad.chokeGroup, 2);
             EXPECT_EQ(pad.output, 4);
             EXPECT_TRUE(pad.monophonic);
         }},
        {"clear on an empty pad",
         Start::empty,
         Candidate::none,
         SaveSection::clear,
         request({}, 0),
         {},
         nullptr},
        {"trim on an empty pad", Start::empty, Candidate::none, SaveSection::trim, request({}, 0, 10, 20),
         "This pad has no sample to trim.", nullptr},
        {"configure on an empty pad", Start::empty, Candidate::none, SaveSection::configure, request("x", 39),
         "Generate a sample before saving.", nullptr},
        {"generate keeps the take whole under the pad's own name and note",
         Start::sample,
         Candidate::take,
         SaveSection::generate,
         request("ignored", 60, 5, 6),
         {},
         [&](const velto::Pad& pad)
         {
             // The request's title, note 60 and trim of 5 to 6 must all be ignored; sound, prompt,
             // type and length come from the take, the rest from the pad.
             EXPECT_EQ(pad.sound().wav.getSize(), take.getSize());
             EXPECT_EQ(pad.title, "Dusty kick");
             EXPECT_EQ(pad.prompt, "glass shatter, close");
             EXPECT_EQ(pad.note, 39);
             EXPECT_EQ(pad.trackType, velto::TrackType::SFX);
             EXPECT_EQ(pad.seconds, 3.0);
             // The old trim has to go with the old sample: its end at 4000 would lie beyond the
             // 2400 frames of the take.
             EXPECT_EQ(pad.sound().trimStartFrame, 0);
             EXPECT_EQ(pad.sound().trimEndFrame, 0);
             EXPECT_EQ(pad.gainDb, -3.0f); // the mix stays
         }},
        {"generate on an unnamed pad names it from the take's prompt",
         Start::empty,
         Candidate::take,
         SaveSection::generate,
         request({}, 0),
         {},
         [](const velto::Pad& pad) { EXPECT_EQ(pad.title, "Glass shatter close"); }},
        {"generate of the user's file names the pad by the file",
         Start::sample,
         Candidate::file,
         SaveSection::generate,
         request({}, 0),
         {},
         [](const velto::Pad& pad)
         {
             // An imported file replaces even a name the pad already had, where a take leaves
             // "Dusty kick" in place. The old prompt goes too, as it described the replaced sound.
             EXPECT_EQ(pad.title, "Snare Crack");
             EXPECT_EQ(pad.sound().sourceFile, "Snare Crack.flac");
             EXPECT_TRUE(pad.prompt.isEmpty());
         }},
        {"a new sample takes the candidate with the request's settings and trim",
         Start::sample,
         Candidate::take,
         SaveSection::newSample,
         request("Glass", 60, 100, 2000),
         {},
         [&](const velto::Pad& pad)
         {
             EXPECT_EQ(pad.sound().wav.getSize(), take.getSize());
             EXPECT_EQ(pad.title, "Glass");
             // Note 60 lies outside the default notes 36 to 43, so no other pad holds it, and the
             // trim of 100 to 2000 fits inside the take's 2400 frames.
             EXPECT_EQ(pad.note, 60);
             EXPECT_FALSE(pad.monophonic);
             EXPECT_EQ(pad.sound().trimStartFrame, 100);
             EXPECT_EQ(pad.sound().trimEndFrame, 2000);
         }},
        {"a new sample with another pad's note", Start::sample, Candidate::take, SaveSection::newSample,
         request("Glass", 43), "That MIDI note is assigned to pad 8.", nullptr},
        {"a new sample with an empty range", Start::empty, Candidate::file, SaveSection::newSample,
         request("Glass", 60, 50, 50), "Choose a non-empty sample range.", nullptr},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto kit = kitWithPad3(c.start);
        const auto before = kit;
        velto::Kit saved;
        // A marker in the output kit: it must survive a refusal and be overwritten by an accepted
        // save.
        saved.title = "untouched";
        const auto result = velto::applySave(kit, draftFor(3, c.candidate), c.section, c.request, saved);
        // An accepted juce::Result has an empty message, so this one comparison covers both
        // outcomes.
        EXPECT_EQ(result.getErrorMessage(), c.refusal);
        if (result.failed())
        {
            EXPECT_EQ(saved.title, "untouched");
            continue;
        }
        if (c.check)
            c.check(saved.pads[3]);
        EXPECT_EQ(saved.title, before.title);
        // The other pads started without samples, so any sound found there was written to the
        // wrong pad.
        for (int pad = 0; pad < velto::numPads; ++pad)
            if (pad != 3)
            {
                EXPECT_EQ(saved.pads[(size_t)pad].note, before.pads[(size_t)pad].note) << pad;
                EXPECT_TRUE(saved.pads[(size_t)pad].sound().wav.isEmpty()) << pad;
            }
    }
}

// The draft does hold a candidate, so the refusal can only come from the index -1, which must be
// caught before it is used to reach into the pads.
TEST(SaveRules, ADraftWithoutAPadSavesNothing)
{
    velto::Kit saved;
    EXPECT_EQ(velto::applySave(velto::Kit(), draftFor(-1, Candidate::take), velto::SaveSection::generate,
                               request({}, 0), saved)
                  .getErrorMessage(),
              "Invalid pad.");
}

// Replacing a pad's sound with a larger one is refused when the kit would grow past its bound, with the room
// the kit has left; a sound no larger than the one it replaces always fits.
TEST(SaveRules, ASoundThatWouldNotFitTheKitIsRefused)
{
    // 4194000 frames of 2 channels at 2 bytes each make 16776000 bytes, just under the 16777216 of
    // 16 MiB.
    const velto::WavData big(constantWav(0.1f, 4194000, 48000, 2, velto::test::WavFormat::Pcm16)); // 16 MiB
    velto::Kit kit;
    // The remainder spreads the eight copies over the first four pads, two each: layers 0 and 4
    // land on index 0. Index 6 stays empty, so a save there adds a ninth copy and replaces
    // nothing.
    for (int layer = 0; layer < 8; ++layer)
        kit.pads[(size_t)layer % 4].layers.push_back(velto::layerFromPad(kit.pads[(size_t)layer % 4], big));
    auto draft = draftFor(6, Candidate::take);
    velto::test::soundLayer(draft.candidate).wav = big;
    velto::Kit saved;
    // Measured on the kit before the save, because the message reports the room left without the
    // refused sound.
    const auto room = velto::limits::maxKitBytes - velto::encodedKitSize(kit);
    EXPECT_EQ(
        velto::applySave(kit, draft, velto::SaveSection::generate, request({}, 42), saved).getErrorMessage(),
        "The kit is full: " + juce::File::descriptionOfSizeInBytes((juce::int64)room) + " left.");

    draft.pad = 0; // in place of a sample as large
    EXPECT_TRUE(velto::applySave(kit, draft, velto::SaveSection::generate, request({}, 36), saved).wasOk());
}
