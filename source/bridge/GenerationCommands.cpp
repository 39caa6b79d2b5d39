// Generations as jobs: asking for takes, layers or empty pads' sounds with variations of their seeds,
// cancelling one job or all, a pad's listed takes (used, added as layers, all in round robin, let go), and a
// new kit from a description with one job per checked row.

#include "bridge/BridgeCommands.h"

namespace velto::commands
{

using fields::Fields;
using juce::Result;

namespace
{
const juce::String variationsRefused("Choose 1, 2, 4 or 8 variations.");
const juce::String destinationRefused("Choose take, layer or fill as the destination.");
// The number in this text is fixed, while roomFor compares against limits::maxPending, so a change
// to that limit needs a change here too. The same goes for the prompt message below and
// limits::maxPromptLength.
const juce::String tooManyJobs("At most 16 generations can be queued at a time.");
const juce::String promptTooLong("The prompt is longer than 10000 characters.");

// A field that may be absent, as the page's raw value; the handler checks it with its own message.
juce::var raw(Fields& f, const char* name)
{
    return f.get(name);
}

// The seeds of `variations` jobs: consecutive from `first`, or each drawn at random when `first` is 0.
std::vector<int64_t> seedsFor(int64_t first, int variations)
{
    // A first seed of 100 with 4 variations gives 100, 101, 102 and 103. The caller must have
    // passed the first seed through firstSeed, because nothing here stops the sequence from
    // running past limits::maxSeed.
    std::vector<int64_t> seeds;
    auto& random = juce::Random::getSystemRandom();
    // For a drawn seed, the mask clears the sign bit so that the remainder cannot be negative. The
    // remainder lies between 0 and maxSeed - 1, and adding 1 moves it to 1 through maxSeed, so a
    // drawn seed is never 0, the value that asks for a draw.
    for (int index = 0; index < variations; ++index)
        seeds.push_back(first != 0 ? first + index
                                   : 1 + (random.nextInt64() & 0x7fffffffffffffff) % limits::maxSeed);
    return seeds;
}

// The seed field: none, null or 0 lets each job's seed be drawn; else a whole number such that every
// variation's seed is within the service's range.
std::optional<int64_t> firstSeed(const juce::var& value, int variations)
{
    // The two results without a usable seed differ: 0 is a valid request for random seeds, while
    // nullopt is a refusal that the handler must report.
    if (value.isVoid() || value.isUndefined())
        return 0;
    const auto seed = fields::integer(value, 0, limits::maxSeed);
    // Consecutive seeds end at first + variations - 1, so with 4 variations the highest first seed
    // accepted is maxSeed - 3. Zero is exempt because it starts no sequence. The optional is
    // tested first, since the later parts read its value.
    if (!seed || (*seed != 0 && *seed + variations - 1 > limits::maxSeed))
        return std::nullopt;
    return seed;
}

// An absent field means one job. The range check alone would let 3, 5, 6 and 7 through, so the
// accepted counts are compared one by one; nullopt tells the handler to refuse.
std::optional<int> variationsCount(const juce::var& value)
{
    if (value.isVoid() || value.isUndefined())
        return 1;
    const auto count = fields::integer(value, 1, 8);
    if (!count || (*count != 1 && *count != 2 && *count != 4 && *count != 8))
        return std::nullopt;
    return (int)*count;
}

// Leaving the field out chooses take. A value that is present goes to parseDestination, and an
// empty result from there is refused by the handler rather than replaced with the default.
std::optional<GenerationDestination> destinationOf(const juce::var& value)
{
    if (value.isVoid() || value.isUndefined())
        return GenerationDestination::take;
    return parseDestination(value);
}

// Counts the jobs in the current view together with those about to be added, so a request is
// accepted or refused as a whole. Reaching the limit exactly is allowed: with a limit of 16, as
// the message says, 12 listed jobs leave room for 4 more, but 13 do not.
Result roomFor(const Session& session, size_t jobs)
{
    return session.processor.view().jobs.size() + jobs > (size_t)limits::maxPending
               ? Result::fail(tooManyJobs)
               : Result::ok();
}
} // namespace

// Most entries pair a parser with a handler. The parser turns the request's fields into a tuple,
// and the handler receives the tuple's elements after the session, so the order and types of the
// two must be changed together.
void addGenerationCommands(Table& table)
{
    table.add(
        "generate",
        [](Fields& f)
        {
            return std::tuple{
                f.padIndex(),   f.trackType("trackType"), raw(f, "prompt"),     f.integer("seconds", 1, 30),
                raw(f, "seed"), raw(f, "variations"),     raw(f, "destination")};
        },
        [](Session& session, int index, TrackType trackType, const juce::var& promptValue, int64_t seconds,
           const juce::var& seedValue, const juce::var& variationsValue, const juce::var& destinationValue)
        {
            // The count has to be known before the seed is checked, because firstSeed needs it to
            // bound the last seed of the sequence.
            const auto variations = variationsCount(variationsValue);
            if (!variations)
                return Result::fail(variationsRefused);
            const auto seed = firstSeed(seedValue, *variations);
            // The refusal is whatever Result the client's own seed check gives for -1, a value
            // below the range accepted here, so no separate seed message is kept in this file.
            if (!seed)
                return StabilityClient::validateSeed(-1);
            const auto destination = destinationOf(destinationValue);
            if (!destination)
                return Result::fail(destinationRefused);
            // A prompt that is missing or not a string is a malformed request and gets the general
            // refusal. Only a string that fields::text turns down gets the message about length.
            if (!promptValue.isString())
                return invalid();
            const auto prompt = fields::text(promptValue, limits::maxPromptLength);
            if (!prompt)
                return Result::fail(promptTooLong);
            // The room check comes before any request is built, so a job count that does not fit
            // queues nothing at all instead of part of the variations.
            if (auto room = roomFor(session, (size_t)*variations); room.failed())
                return room;

            // The jobs start from a copy of the pad as it is now, so settings the page did not
            // send keep their current values. The copy's layers are emptied and its prompt, track
            // type and length overwritten; the kit itself is not changed here.
            const auto view = session.processor.view();
            auto settings = view.kit.pads[(size_t)index];
            settings.layers.clear();
            settings.prompt = *prompt;
            settings.trackType = trackType;
            settings.seconds = (double)seconds;
            std::vector<GenerationRequest> requests;
            // The requests differ only in their seeds: seed 7 with 4 variations makes four jobs
            // for the same pad with seeds 7, 8, 9 and 10.
            for (const auto jobSeed : seedsFor(*seed, *variations))
                requests.push_back({index, settings, jobSeed, *destination});
            // A refusal past the page's rules (a note another pad plays) is the status line's message.
            session.processor.queueGenerations(std::move(requests));
            return Result::ok();
        });

    // Job numbers start at 1 and are read as signed values, so the conversion to the processor's
    // unsigned type cannot change them.
    table.add(
        "cancelJob",
        [](Fields& f) { return std::tuple{f.integer("job", 1, std::numeric_limits<int64_t>::max())}; },
        [](Session& session, int64_t job)
        {
            session.processor.cancelGenerationJob((uint64_t)job);
            return Result::ok();
        });
    table.add("cancelAll",
              [](Session& session)
              {
                  session.processor.cancelGeneration();
                  return Result::ok();
              });

    // Registers one command that passes a pad and a take number to the given processor method. The
    // method pointer is captured by value because the handler runs after this lambda's call has
    // ended, while the table is needed only during registration.
    const auto takeCommand = [&table](const char* type, void (VeltoPadsProcessor::*run)(int, uint64_t))
    {
        table.add(
            type,
            [](Fields& f) {
                return std::tuple{f.padIndex(), f.integer("take", 1, std::numeric_limits<int64_t>::max())};
            },
            [run](Session& session, int index, int64_t take)
            {
                (session.processor.*run)(index, (uint64_t)take);
                return Result::ok();
            });
    };
    takeCommand("useTake", &VeltoPadsProcessor::useTake);
    takeCommand("addTakeAsLayer", &VeltoPadsProcessor::addTakeAsLayer);
    takeCommand("discardListedTake", &VeltoPadsProcessor::discardListedTake);
    table.add(
        "addAllTakesAsRoundRobin", [](Fields& f) { return std::tuple{f.padIndex()}; },
        [](Session& session, int index)
        {
            session.processor.addAllTakesAsRoundRobin(index);
            return Result::ok();
        });

    table.add(
        "newKitFromDescription",
        [](Fields& f)
        {
            // Read without the checking reader, so a confirmation that is absent or not a boolean
            // counts as not given. The handler can then ask for it instead of the request being
            // refused as malformed.
            const auto confirmed = f.get("confirmed");
            const auto rows = f.get("rows");
            // There must be exactly one row for each pad, unchecked rows included, because a row's
            // position is the only thing that says which pad it describes.
            f.require(rows.isArray() && rows.size() == numPads);
            return std::tuple{raw(f, "style"), raw(f, "description"), rows,
                              confirmed.isBool() && (bool)confirmed};
        },
        [](Session& session, const juce::var& styleValue, const juce::var& descriptionValue,
           const juce::var& rows, bool confirmed)
        {
            // A style of nothing but spaces is refused as well, since the trimmed style becomes
            // the new kit's title.
            const auto style = fields::text(styleValue, limits::maxTitleLength, true);
            if (!style || style->trim().isEmpty())
                return Result::fail("Enter a style of at most 200 characters.");
            // The optional starts out holding an empty string, so an absent description passes the
            // test below, and only a value that fields::text rejects leaves it empty.
            std::optional<juce::String> description = juce::String();
            if (!descriptionValue.isVoid())
                description = fields::text(descriptionValue, limits::maxDescriptionLength);
            if (!description)
                return Result::fail("The description is longer than 10000 characters.");

            // The new kit is assembled on the side and handed over only after the last check, so a
            // refusal in any row leaves the current kit as it was.
            Kit kit;
            kit.title = style->trim();
            kit.description = *description;
            std::vector<GenerationRequest> requests;
            for (int index = 0; index < numPads; ++index)
            {
                // The row's fields are all read first and row.ok is tested once afterwards. None
                // of the values may be used before that test.
                Fields row(rows[index]);
                const auto role = row.text("role", limits::maxTitleLength);
                const auto trackType = row.trackType("trackType");
                const auto seconds = row.integer("seconds", 1, 30);
                const auto checked = row.boolean("checked");
                const auto promptValue = row.get("prompt");
                if (!row.ok || !promptValue.isString())
                    return invalid();
                const auto prompt = fields::text(promptValue, limits::maxPromptLength);
                if (!prompt)
                    return Result::fail(promptTooLong);
                // Unchecked rows still give their pad a title, prompt, track type and length; they
                // just add no job. That is why an empty prompt is refused only further down, for
                // checked rows.
                auto& pad = kit.pads[(size_t)index];
                pad.title = role.trim();
                pad.prompt = *prompt;
                pad.trackType = trackType;
                pad.seconds = (double)seconds;
                if (!checked)
                    continue;
                if (prompt->trim().isEmpty())
                    return Result::fail("Enter a prompt for each checked row.");
                // The request is built after the pad's fields are set, so that it carries them.
                // Its seed is passed on as 0 and not drawn through seedsFor.
                requests.push_back({index, pad, 0, GenerationDestination::fill});
            }
            if (requests.empty())
                return Result::fail("Check at least one row to generate.");
            // Confirmation is looked at after the rows, so a request with bad rows is refused for
            // those first, whether or not it was confirmed.
            if (session.processor.view().replacementNeedsConfirmation() && !confirmed)
                return Result::fail("Confirm replacement of the current kit first.");
            // The replaced kit's jobs still count against the bound until they deliver.
            if (auto room = roomFor(session, requests.size()); room.failed())
                return room;

            // MIDI learn is ended only once no check is left that could refuse the command, and
            // before the pads it refers to are replaced.
            session.gestures.stopLearning();
            session.processor.newKitFromDescription(std::move(kit), std::move(requests));
            return Result::ok();
        });
}

} // namespace velto::commands
