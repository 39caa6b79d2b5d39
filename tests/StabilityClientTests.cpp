/*
 * Checks the Stability client on two levels. The first tests give it a scripted transport that
 * records each call and returns a prepared answer, so they can compare exact paths, headers,
 * bodies, messages and output values. The StabilityWire tests run the same client, or its HTTP
 * function alone, against a local emulator, which covers size caps, redirects, broken connections
 * and the round trip from submission to finished sample. The last tests turn to the emulator
 * itself, its refusals and the sound it makes, since the wire tests depend on both. Many cases
 * preload an output with a marker value to tell "left alone" from "reset".
 */
#include "StabilityEmulator.h"
#include "TestWav.h"
#include "services/StabilityClient.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <limits>
#include <optional>
#include <vector>

using namespace velto;
using velto::test::EmulatorFault;
using velto::test::StabilityEmulator;

namespace
{

const juce::String goodKey = "sk-Test_key-0123456789";
const juce::String hexId = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// Compared as one whole string, so the order of the lines and the closing line break matter as
// much as the values.
const juce::String commonBlock = "Authorization: Bearer " + goodKey +
                                 "\r\nstability-client-id: velto-pads\r\nstability-client-version: 0.1.0\r\n";

// The general message for checks and polls. A submission with the same status gets the next one
// instead, because the request may have been carried out even though no usable answer came back.
const juce::String unreachable = "Could not reach Stability. Check your connection and try again.";
const juce::String unconfirmed =
    "Submission could not be confirmed. It may still be charged; no automatic retry was made.";
const juce::String noUsableId =
    "Stability accepted the request but returned no usable ID. No automatic retry was made.";
const juce::String invalidBalance = "Stability returned an invalid credit balance.";
const juce::String connectFirst = "Connect your Stability API key first.";
const juce::String originalKey = "Connect the original Stability key to retrieve this generation.";

juce::MemoryBlock bytes(const juce::String& text)
{
    // getNumBytesAsUTF8() leaves out the terminating zero, so a body holds just the text.
    return {text.toRawUTF8(), text.getNumBytesAsUTF8()};
}

juce::String text(const juce::MemoryBlock& block)
{
    return juce::String::fromUTF8((const char*)block.getData(), (int)block.getSize());
}

// A transport that records every call and answers with a fixed response.
struct ScriptedTransport
{
    struct Call
    {
        juce::String path, method, headers;
        juce::MemoryBlock body;
    };

    HttpResponse answer;
    std::vector<Call> calls;

    // The function captures this object by pointer, so the transport has to outlive the client
    // that uses it. The cancel callback is left unnamed and ignored, and the same answer is
    // returned until a test changes it.
    HttpTransport function()
    {
        return [this](const juce::String& path, const juce::String& method, const juce::String& headers,
                      const juce::MemoryBlock& body, const HttpCancelled&)
        {
            calls.push_back({path, method, headers, body});
            return answer;
        };
    }

    void respond(int status, const juce::String& body = {})
    {
        // The answer's headers are left as they were. A test that wants particular headers sets
        // them itself, and headers from an earlier case stay in force until then.
        answer.status = status;
        answer.body = bytes(body);
    }
};

Pad padWithPrompt(const juce::String& prompt, TrackType type = TrackType::Instrument, double seconds = 2.0)
{
    Pad pad;
    pad.prompt = prompt;
    pad.trackType = type;
    pad.seconds = seconds;
    return pad;
}

juce::String repeated(const juce::String& unit, int count)
{
    juce::String result;
    for (int i = 0; i < count; ++i)
        result << unit;
    return result;
}

// The boundary named in a submission's Content-Type header line.
juce::String boundaryOf(const juce::String& headers)
{
    // Takes the rest of the header line, which works as long as the boundary is the last thing on
    // it.
    return headers.fromFirstOccurrenceOf("boundary=", false, false)
        .upToFirstOccurrenceOf("\r\n", false, false);
}

// Builds the body byte for byte in the order the client has to write it: model, prompt, duration,
// seed, output_format. An empty seed leaves that field out altogether rather than sending it
// empty.
juce::String expectedMultipart(const juce::String& boundary, const juce::String& prompt,
                               const juce::String& duration, const juce::String& seed = {})
{
    juce::String body;
    const auto field = [&](const char* name, const juce::String& value)
    {
        body << "--" << boundary << "\r\nContent-Disposition: form-data; name=\"" << name << "\"\r\n\r\n"
             << value << "\r\n";
    };
    field("model", "stable-audio-3");
    field("prompt", prompt);
    field("duration", duration);
    if (seed.isNotEmpty())
        field("seed", seed);
    field("output_format", "wav");
    // The two extra dashes after the boundary close the form. Without them a multipart reader
    // expects another field.
    body << "--" << boundary << "--\r\n";
    return body;
}

} // namespace

//==============================================================================
TEST(StabilityClientKey, AlphabetAndLength)
{
    // All 64 accepted characters: 26 lower-case, 26 upper-case, 10 digits, the dash and the
    // underscore. The cases then take the length to its edge, 256 accepted and 257 refused. The
    // key is written into a header line, so a key with a line break in it would start a second
    // line.
    const juce::String alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_";
    const struct
    {
        juce::String key;
        bool valid;
    } cases[] = {
        {"a", true},
        {alphabet, true},
        {repeated("k", 256), true},
        {repeated("k", 257), false},
        {"", false},
        {"sk.live", false},
        {"sk live", false},
        {"sk-caf\xc3\xa9", false}, // a non-ASCII letter
        {"key\r\nX-Injected: 1", false},
        {"key\t", false},
        {"key+/=", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StabilityClient::validKey(c.key), c.valid) << c.key.length() << " characters: " << c.key;
}

TEST(StabilityClientKey, InvalidKeysNeverReachTheTransport)
{
    ScriptedTransport transport;
    // A call that did get through would succeed, so a missing check would show both in the results
    // and in the recorded calls.
    transport.respond(200, R"({"credits":5})");
    const StabilityClient client(transport.function());

    // Three ways to be invalid: empty, a character outside the alphabet, and one character too
    // long.
    for (const auto& key : {juce::String(), juce::String("bad key"), repeated("k", 257)})
    {
        EXPECT_EQ(client.validateKey(key).getErrorMessage(), "Enter a valid Stability API key.");

        double credits = -1.0;
        EXPECT_EQ(client.getCreditBalance(key, credits).getErrorMessage(), connectFirst);
        EXPECT_EQ(credits, -1.0);

        juce::String id = "unchanged";
        EXPECT_EQ(client.submit(key, padWithPrompt("a kick"), id).getErrorMessage(), connectFirst);
        EXPECT_EQ(id, "unchanged");

        // Preset to true because poll() clears both flags even when it refuses the key, whereas
        // the balance and the id above keep their old values.
        bool done = true;
        bool invalid = true;
        juce::MemoryBlock audio;
        EXPECT_EQ(client.poll(key, hexId, done, audio, &invalid).getErrorMessage(), originalKey);
        EXPECT_FALSE(done);
        EXPECT_FALSE(invalid);
    }
    EXPECT_TRUE(transport.calls.empty());
}

//==============================================================================
TEST(StabilityClientStatus, EveryStatusMapsToItsMessage)
{
    // The map is the same for checks and submissions except for the statuses with an empty
    // message. Those fall back to the unreachable or the unconfirmed text, depending on the second
    // argument of statusError(). Status 0 stands for no answer at all.
    const struct
    {
        int status;
        juce::String message; // empty: the "other" row
    } rows[] = {
        {400, "Stability rejected these generation settings."},
        {422, "Stability rejected these generation settings."},
        {401, "The Stability API key is invalid or has been revoked."},
        {402, "Your Stability account needs more credits."},
        {403, "Stability declined this request. Check your account access or revise the prompt."},
        {404, "The generation is unavailable or expired. Check that you are using the same API key."},
        {413, "The response exceeded the supported sample size."},
        {429, "Stability is busy. Wait before trying again."},
        {0, {}},
        {200, {}},
        {201, {}},
        {202, {}},
        {204, {}},
        {301, {}},
        {302, {}},
        {405, {}},
        {500, {}},
        {503, {}},
    };

    ScriptedTransport transport;
    const StabilityClient client(transport.function());
    const auto pad = padWithPrompt("a warm pluck");

    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.status);
        const auto checkMessage = row.message.isNotEmpty() ? row.message : unreachable;
        const auto submitMessage = row.message.isNotEmpty() ? row.message : unconfirmed;
        EXPECT_EQ(StabilityClient::statusError(row.status, false), checkMessage);
        EXPECT_EQ(StabilityClient::statusError(row.status, true), submitMessage);

        // The body would satisfy both the balance and the submission, so an error can come from
        // the status alone.
        transport.respond(row.status, R"({"credits":5,"id":")" + hexId + "\"}");

        // Each operation's own success status is not an error.
        if (row.status != 200)
        {
            // The two account calls take 200 and nothing else as success, so even 201, 202 and 204
            // count as failures here.
            EXPECT_EQ(client.validateKey(goodKey).getErrorMessage(), checkMessage);
            double credits = -1.0;
            EXPECT_EQ(client.getCreditBalance(goodKey, credits).getErrorMessage(), checkMessage);
            EXPECT_EQ(credits, -1.0);
        }
        // A submission succeeds with 202 alone. A plain 200 with a perfectly good id in its body
        // still ends in the unconfirmed message.
        if (row.status != 202)
        {
            juce::String id;
            EXPECT_EQ(client.submit(goodKey, pad, id).getErrorMessage(), submitMessage);
            EXPECT_TRUE(id.isEmpty());
        }
        // A poll has two good answers, 200 for a finished sample and 202 for one still in
        // progress, so both are left out.
        if (row.status != 200 && row.status != 202)
        {
            bool done = true;
            juce::MemoryBlock audio;
            EXPECT_EQ(client.poll(goodKey, hexId, done, audio).getErrorMessage(), checkMessage);
            EXPECT_FALSE(done);
            EXPECT_TRUE(audio.isEmpty());
        }
    }
}

TEST(StabilityClientStatus, SuccessfulExchangesUseTheirPathsAndHeaders)
{
    ScriptedTransport transport;
    const StabilityClient client(transport.function());

    transport.respond(200, "not even JSON"); // the account check never reads the body
    EXPECT_TRUE(client.validateKey(goodKey).wasOk());

    transport.respond(200, R"({"credits":3})");
    double credits = 0.0;
    EXPECT_TRUE(client.getCreditBalance(goodKey, credits).wasOk());

    transport.respond(202);
    bool done = true;
    juce::MemoryBlock audio;
    // The upper-case id shows that hex digits of either case pass the check and that the path
    // carries them unchanged, as the comparison below confirms.
    EXPECT_TRUE(client.poll(goodKey, hexId.toUpperCase(), done, audio).wasOk());
    EXPECT_FALSE(done);

    ASSERT_EQ(transport.calls.size(), 3u);
    EXPECT_EQ(transport.calls[0].path, "/v1/user/account");
    EXPECT_EQ(transport.calls[1].path, "/v1/user/balance");
    EXPECT_EQ(transport.calls[2].path, "/v2beta/audio/results/" + hexId.toUpperCase());
    for (const auto& call : transport.calls)
    {
        EXPECT_EQ(call.method, "GET");
        EXPECT_TRUE(call.body.isEmpty());
    }
    EXPECT_EQ(transport.calls[0].headers, commonBlock);
    EXPECT_EQ(transport.calls[1].headers, commonBlock);
    // Polling adds an Accept line after the common block, while the two account calls send the
    // common block alone.
    EXPECT_EQ(transport.calls[2].headers, commonBlock + "Accept: audio/*\r\n");
}

//==============================================================================
TEST(StabilityClientCredits, OnlyFiniteNonNegativeNumbersAreBalances)
{
    // The refused bodies fall into three groups: broken JSON such as a trailing comma or 05, valid
    // JSON with credits of the wrong type or in the wrong place, and numbers below zero or beyond
    // a double's range. The large accepted value is 2^64 + 1, which would turn into 1 in a
    // wrapping 64-bit integer; as a double it is compared after rounding.
    const struct
    {
        juce::String body;
        double expected; // negative: refused
    } cases[] = {
        {R"({"credits":0})", 0.0},
        {R"({"credits":-0})", 0.0},
        {R"({"credits":12.5})", 12.5},
        {R"( {"credits" : 7, "other": [1, {"x": null}]} )", 7.0},
        {R"({"credits":1e2})", 100.0},
        {R"({"credits":18446744073709551617})", 18446744073709551617.0}, // no integer wrap-around
        {R"({"credits":-0.01})", -1},
        {R"({"credits":"5"})", -1},
        {R"({"credits":true})", -1},
        {R"({"credits":null})", -1},
        {R"({"credits":[5]})", -1},
        {R"({"credits":{"value":5}})", -1},
        {R"({"credits":1e999})", -1}, // overflows to infinity
        {R"({"credits":NaN})", -1},
        {R"({"credits":Infinity})", -1},
        {R"({"credits":0x10})", -1},
        {R"({"credits":05})", -1},
        {R"({"credits":+5})", -1},
        {R"({"credits":- 5})", -1},
        {R"({'credits':5})", -1},
        {R"({"credits":5,})", -1},
        {R"({"credits":5} trailing)", -1},
        {R"({"credits":5}{"credits":6})", -1},
        {R"({"other":{"credits":5}})", -1}, // only the top-level object counts
        {R"([{"credits":5}])", -1},
        {R"({})", -1},
        {"5", -1},
        {"not json", -1},
        {"", -1},
        {juce::String("{\"credits\":5,\"note\":\"") + juce::String::fromUTF8("\xc3\xa9") + "\"}", 5.0},
    };

    ScriptedTransport transport;
    const StabilityClient client(transport.function());
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.body);
        transport.respond(200, c.body);
        // No case expects -42, so finding it afterwards shows that a refused body left the
        // caller's value alone.
        double credits = -42.0;
        const auto result = client.getCreditBalance(goodKey, credits);
        if (c.expected >= 0.0)
        {
            EXPECT_TRUE(result.wasOk()) << result.getErrorMessage();
            EXPECT_EQ(credits, c.expected);
            // Needed for the "-0" case: -0.0 equals 0.0 in the comparison above, so only the sign
            // bit tells whether a negative zero got through.
            EXPECT_FALSE(std::signbit(credits));
        }
        else
        {
            EXPECT_EQ(result.getErrorMessage(), invalidBalance);
            EXPECT_EQ(credits, -42.0);
        }
    }
}

TEST(StabilityClientCredits, HostileBodiesAreRefusedWithoutHarm)
{
    ScriptedTransport transport;
    const StabilityClient client(transport.function());
    // Declared outside the loop and checked once after it, so a write by any of the refused
    // bodies, the deeply nested one included, would show.
    double credits = -42.0;

    // Nesting deep enough to overflow the stack of a recursive parser.
    transport.respond(200, "{\"x\":" + repeated("[", 60000) + repeated("]", 60000) + ",\"credits\":5}");
    // The nesting comes before a valid credits field, so the document has to be refused as a whole
    // instead of being searched for the number.
    EXPECT_EQ(client.getCreditBalance(goodKey, credits).getErrorMessage(), invalidBalance);

    // Bytes that are no UTF-8, a NUL inside the document, and a NUL hidden in an escape.
    for (const auto& raw :
         {std::string("{\"credits\":5,\"x\":\"\xff\xfe\"}"), std::string("{\"credits\":5}\0 ", 15),
          std::string("{\"credits\":5,\"x\":\"\\u0000\"}"), std::string("{\"credits\":5,\"x\":\"\\udc00\"}")})
    {
        transport.answer.status = 200;
        // Filled from raw bytes, because respond() takes a juce::String, which would end at the
        // NUL. The NUL case needs its explicit length for the same reason: 13 characters of JSON,
        // the NUL and a blank make 15.
        transport.answer.body = juce::MemoryBlock(raw.data(), raw.size());
        EXPECT_EQ(client.getCreditBalance(goodKey, credits).getErrorMessage(), invalidBalance);
    }
    EXPECT_EQ(credits, -42.0);

    // Escapes, surrogate pairs included, are understood.
    transport.respond(200, R"({"na\u006de":"\ud83c\udfb9\n","credits":2.5})");
    EXPECT_TRUE(client.getCreditBalance(goodKey, credits).wasOk());
    // The escaped member name and the escaped text stand before credits, so the parser has to get
    // through both to reach 2.5.
    EXPECT_EQ(credits, 2.5);
}

//==============================================================================
TEST(StabilityClientSubmission, ChecksRunInOrderAndCountCodePointsWithThePrefix)
{
    Pad badMixer = padWithPrompt("kick");
    // This pad is checked with an empty key, so two things are wrong at once. The mixer message
    // wins, which shows that the pad's settings are looked at before the key.
    badMixer.gainDb = 12.0f;
    EXPECT_EQ(StabilityClient::validateSubmission("", badMixer).getErrorMessage(),
              "Invalid pad mixer settings.");
    EXPECT_EQ(StabilityClient::validateSubmission("", padWithPrompt("kick")).getErrorMessage(), connectFirst);
    EXPECT_EQ(StabilityClient::validateSubmission(goodKey, padWithPrompt(" \t\n ")).getErrorMessage(),
              "Enter a prompt for this sample.");

    // The limit covers prefix and prompt together. In the case after the loop, "kick" with 9974
    // blanks makes 9978 characters, and the 23 of the Instrument prefix bring it to 10001, one too
    // many. Trimming the blanks before counting would let it pass.
    const juce::String tooLong =
        "The prompt including the track type exceeds 10,000 characters. Shorten the prompt and try again.";
    const juce::String emoji = juce::String::fromUTF8("\xf0\x9f\x8e\xb9"); // one code point, four bytes
    const juce::String accent = juce::String::fromUTF8("\xc3\xa9");        // one code point, two bytes
    const struct
    {
        TrackType type;
        juce::String unit;
    } cases[] = {
        {TrackType::Instrument, "a"}, // "TrackType: Instrument, " is 23 characters
        {TrackType::Music, accent},   // "TrackType: Music, " is 18
        {TrackType::SFX, emoji},      // "TrackType: SFX, " is 16
    };
    for (const auto& c : cases)
    {
        // For Instrument this is 10000 - 23 = 9977 units, for Music 9982 and for SFX 9984. The SFX
        // prompt then takes 4 * 9984 = 39936 bytes and still passes, so the limit counts code
        // points and not bytes. One unit more is refused in each case.
        const auto room = 10000 - ("TrackType: " + trackTypeName(c.type) + ", ").length();
        SCOPED_TRACE(trackTypeName(c.type));
        EXPECT_TRUE(
            StabilityClient::validateSubmission(goodKey, padWithPrompt(repeated(c.unit, room), c.type))
                .wasOk());
        EXPECT_EQ(
            StabilityClient::validateSubmission(goodKey, padWithPrompt(repeated(c.unit, room + 1), c.type))
                .getErrorMessage(),
            tooLong);
    }

    // Trailing blanks are sent as stored and count toward the limit.
    EXPECT_EQ(StabilityClient::validateSubmission(goodKey, padWithPrompt("kick" + repeated(" ", 9974)))
                  .getErrorMessage(),
              tooLong);

    // submit() has to run the same checks itself before sending, so a blank prompt leaves the
    // transport without a call.
    ScriptedTransport transport;
    juce::String id;
    EXPECT_EQ(
        StabilityClient(transport.function()).submit(goodKey, padWithPrompt("   "), id).getErrorMessage(),
        "Enter a prompt for this sample.");
    EXPECT_TRUE(transport.calls.empty());
}

TEST(StabilityClientSubmission, SendsTheExactMultipartForm)
{
    // Durations are sent without needless digits: 10.0 becomes "10" with no decimal point, 7.5
    // stays as it is, and 12.3456789 is rounded to "12.3457".
    const struct
    {
        double seconds;
        juce::String sent;
    } durations[] = {{10.0, "10"},  {7.5, "7.5"}, {1.0, "1"}, {30.0, "30"}, {12.3456789, "12.3457"},
                     {2.05, "2.05"}};

    ScriptedTransport transport;
    transport.respond(202, R"({"id":")" + hexId + "\"}");
    const StabilityClient client(transport.function());
    // The literal is split after \xb6 because a hex escape takes in as many hex digits as follow,
    // and the "c" of the next part would count as one. The line break and the quotes inside the
    // prompt have to reach the body unescaped.
    const auto prompt = juce::String::fromUTF8("warm Gl\xc3\xb6"
                                               "ckchen \xe2\x9c\xa8\r\nwith \"quotes\"");

    for (const auto& d : durations)
    {
        SCOPED_TRACE(d.sent);
        juce::String id;
        ASSERT_TRUE(client.submit(goodKey, padWithPrompt(prompt, TrackType::Music, d.seconds), id).wasOk());
        EXPECT_EQ(id, hexId);

        const auto& call = transport.calls.back();
        // The boundary changes with each submission, so it is read from the header and used to
        // build the expected body. That also proves that header and body agree on it.
        const auto boundary = boundaryOf(call.headers);
        EXPECT_EQ(call.method, "POST");
        EXPECT_EQ(call.path, "/v2beta/audio/stable-audio/text-to-audio");
        EXPECT_EQ(call.headers,
                  commonBlock + "Accept: audio/*\r\nContent-Type: multipart/form-data; boundary=" + boundary +
                      "\r\n");
        EXPECT_EQ(call.body, bytes(expectedMultipart(boundary, "TrackType: Music, " + prompt, d.sent)));
    }
}

TEST(StabilityClientSubmission, EverySubmissionHasAFreshBoundary)
{
    ScriptedTransport transport;
    transport.respond(202, R"({"id":")" + hexId + "\"}");
    const StabilityClient client(transport.function());

    // A repeated boundary is not added a second time, so one clash among the 20 submissions would
    // leave the list short of 20 at the end.
    juce::StringArray boundaries;
    for (int i = 0; i < 20; ++i)
    {
        juce::String id;
        ASSERT_TRUE(client.submit(goodKey, padWithPrompt("snare"), id).wasOk());
        const auto boundary = boundaryOf(transport.calls.back().headers);
        EXPECT_TRUE(boundary.startsWith("VeltoPads"));
        // "VeltoPads" has 9 characters, followed by 32 hex digits, which makes 41.
        EXPECT_EQ(boundary.length(), 9 + 32);
        EXPECT_TRUE(boundary.substring(9).containsOnly("0123456789abcdef")) << boundary;
        EXPECT_TRUE(text(transport.calls.back().body).startsWith("--" + boundary + "\r\n"));
        boundaries.addIfNotAlreadyThere(boundary);
    }
    EXPECT_EQ(boundaries.size(), 20);
}

TEST(StabilityClientSubmission, AcceptedAnswerMustCarryAUsableId)
{
    // An id must be a top-level string of exactly 64 hex digits and is handed on in the case it
    // came in. The refused ones include 63 and 65 digits, a "g" at index 10, and a blank followed
    // by 63 digits, which has the right length but is not trimmed into a valid id.
    const struct
    {
        juce::String body;
        juce::String expectedId; // empty: refused
    } cases[] = {
        {R"({"id":")" + hexId + "\"}", hexId},
        {R"({"id":")" + hexId.toUpperCase() + "\",\"status\":\"in-progress\"}", hexId.toUpperCase()},
        {R"({"id":")" + hexId.dropLastCharacters(1) + "\"}", {}},
        {R"({"id":")" + hexId + "0\"}", {}},
        {R"({"id":")" + hexId.replaceSection(10, 1, "g") + "\"}", {}},
        {R"({"id":" )" + hexId.dropLastCharacters(1) + "\"}", {}},
        {R"({"id":"../v1/user/account/)" + hexId.substring(20) + "\"}", {}},
        {R"({"id":1234})", {}},
        {R"({"id":null})", {}},
        {R"({"generation":{"id":")" + hexId + "\"}}", {}},
        {R"([")" + hexId + "\"]", {}},
        {R"({"id":")" + hexId + "\"} extra", {}},
        {"", {}},
        {"<html>accepted</html>", {}},
    };

    ScriptedTransport transport;
    const StabilityClient client(transport.function());
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.body);
        transport.respond(202, c.body);
        juce::String id = "unchanged";
        const auto result = client.submit(goodKey, padWithPrompt("hat"), id);
        if (c.expectedId.isNotEmpty())
        {
            EXPECT_TRUE(result.wasOk());
            EXPECT_EQ(id, c.expectedId);
        }
        else
        {
            EXPECT_EQ(result.getErrorMessage(), noUsableId);
            // This form of submit() leaves the caller's id alone on failure. The form that fills a
            // Submission clears the old id instead.
            EXPECT_EQ(id, "unchanged");
        }
    }
}

//==============================================================================
TEST(StabilityClientPoll, FlagsAndAudioFollowTheAnswer)
{
    ScriptedTransport transport;
    const StabilityClient client(transport.function());
    const auto wav = velto::test::constantWav(0.25f, 4800);
    // Stands for audio the caller already holds. It may be replaced by a finished, valid sample
    // and by nothing else.
    const juce::MemoryBlock previous("old", 3);

    struct Outcome
    {
        juce::String message; // empty: ok
        bool done;
        bool invalid;
    };
    // Polls once with a prepared answer and checks the rule for the audio on the way: the buffer
    // equals the body after a finished result and still holds the old bytes in any other case. The
    // outcome goes back for the checks that differ from case to case.
    const auto run = [&](int status, const juce::MemoryBlock& body, const juce::String& id = hexId)
    {
        transport.answer.status = status;
        transport.answer.body = body;
        bool done = true;
        bool invalid = true; // both are reset on entry
        juce::MemoryBlock audio = previous;
        const auto result = client.poll(goodKey, id, done, audio, &invalid);
        EXPECT_EQ(audio, result.wasOk() && done ? body : previous);
        return Outcome{result.getErrorMessage(), done, invalid};
    };

    const auto running = run(202, bytes(R"({"status":"in-progress"})"));
    EXPECT_TRUE(running.message.isEmpty());
    // Work in progress is neither finished nor an error: the message is empty and both flags are
    // false.
    EXPECT_FALSE(running.done || running.invalid);

    const auto finished = run(200, wav);
    EXPECT_TRUE(finished.message.isEmpty());
    EXPECT_TRUE(finished.done);
    EXPECT_FALSE(finished.invalid);

    const auto empty = run(200, {});
    EXPECT_EQ(empty.message, "Stability returned an empty sample.");
    EXPECT_FALSE(empty.done);
    // The flag means that the service answered 200 but the body is no usable sample. That tells a
    // bad result apart from a failed request.
    EXPECT_TRUE(empty.invalid);

    const auto notWav = run(200, bytes("{\"status\":\"done\"}"));
    EXPECT_EQ(notWav.message, "Expected a mono or stereo WAV of at most 30 seconds.");
    EXPECT_TRUE(notWav.invalid);

    // Half of the file keeps its valid WAV header, so looking at the first bytes is not enough:
    // the sample data the header promises has to be there.
    const auto cut = run(200, juce::MemoryBlock(wav.getData(), wav.getSize() / 2));
    EXPECT_FALSE(cut.message.isEmpty());
    EXPECT_FALSE(cut.done);
    EXPECT_TRUE(cut.invalid);

    const auto missing = run(404, {});
    EXPECT_EQ(missing.message, StabilityClient::statusError(404, false));
    // A 404 carries no sample, so there is nothing to call invalid, although the poll fails.
    EXPECT_FALSE(missing.invalid);

    const auto callsBefore = transport.calls.size();
    // The id becomes part of the request path, so it is checked before anything is sent. The last
    // entry is 21 + 43 = 64 characters long: a check of the length alone would let it through, and
    // the path would lead to another endpoint.
    for (const auto& badId : {hexId.dropLastCharacters(1), hexId + "a", hexId.replaceSection(0, 1, "x"),
                              juce::String(), "../../v1/user/balance" + hexId.substring(21)})
    {
        const auto refused = run(200, wav, badId);
        EXPECT_EQ(refused.message, originalKey);
        EXPECT_FALSE(refused.done || refused.invalid);
    }
    // The refused ids were paired with a 200 and a good WAV, so the unchanged count is what proves
    // that the transport was not asked.
    EXPECT_EQ(transport.calls.size(), callsBefore);

    // The invalid-sample flag is optional.
    transport.answer = {200, {}};
    bool done = true;
    juce::MemoryBlock audio;
    EXPECT_EQ(client.poll(goodKey, hexId, done, audio).getErrorMessage(),
              "Stability returned an empty sample.");
}

TEST(StabilityClientSeed, SentWhenChosenAndRefusedOutOfRangeBeforeSending)
{
    const juce::String refusedSeed =
        "The seed must be from 0 to 4,294,967,294 (0 lets Stability choose one).";
    // The top of the range is 4294967294, which is 2^32 - 2. The signed 64-bit type lets -1 and
    // larger numbers arrive whole and be refused, instead of being cut down to 32 bits and passing
    // as some other seed. A seed of 0 is accepted but not written into the form.
    const struct
    {
        int64_t seed;
        juce::String sent; // empty: no seed field
        bool refused;
    } cases[] = {
        {0, {}, false}, // the service chooses, as with no seed at all
        {1, "1", false},
        {123456789, "123456789", false},
        {4294967294, "4294967294", false},
        {4294967295, {}, true},
        {-1, {}, true},
        {std::numeric_limits<int64_t>::max(), {}, true},
        {std::numeric_limits<int64_t>::min(), {}, true},
    };

    ScriptedTransport transport;
    transport.respond(202, R"({"id":")" + hexId + "\"}");
    const StabilityClient client(transport.function());
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.seed));
        // Cleared in each round, so the count of 1, or of 0 for a refused seed, belongs to this
        // case alone.
        transport.calls.clear();
        Submission submission;
        // Shows that the submission is reset on entry: a refused seed must not leave the id of an
        // earlier generation behind.
        submission.generationId = "stale";
        const auto result =
            client.submit(goodKey, padWithPrompt("tight snare", TrackType::SFX, 2.0), c.seed, submission);
        if (c.refused)
        {
            EXPECT_EQ(result.getErrorMessage(), refusedSeed);
            EXPECT_EQ(submission.outcome, Submission::Outcome::failed);
            EXPECT_TRUE(submission.generationId.isEmpty());
            EXPECT_TRUE(transport.calls.empty());
            continue;
        }
        ASSERT_TRUE(result.wasOk()) << result.getErrorMessage();
        EXPECT_EQ(submission.outcome, Submission::Outcome::accepted);
        EXPECT_EQ(submission.generationId, hexId);
        ASSERT_EQ(transport.calls.size(), 1u);
        const auto& call = transport.calls.back();
        EXPECT_EQ(call.body, bytes(expectedMultipart(boundaryOf(call.headers), "TrackType: SFX, tight snare",
                                                     "2", c.sent)));
    }

    // The pad's own checks still come first.
    Submission submission;
    // Both the prompt and the seed are wrong here, and the message for the prompt wins.
    EXPECT_EQ(client.submit(goodKey, padWithPrompt(" "), -1, submission).getErrorMessage(),
              "Enter a prompt for this sample.");
}

TEST(StabilityClientSeed, TheResultsSeedHeaderIsReadWhenItIsAnUnsigned32BitNumber)
{
    // The name matches in either case but has to match whole, so x-seed and seeds are passed over.
    // Blanks and tabs around the value are dropped, and what remains must be digits alone: 007
    // reads as 7, while +5 and 12.0 give nothing. 4294967295 still fits into 32 bits and is read,
    // although it is one more than a submission may send; 4294967296 is too large.
    const struct
    {
        juce::String headers;
        std::optional<uint32_t> seed;
    } cases[] = {
        {"seed: 42\r\n", 42u},
        {"Content-Type: audio/wav\r\nSEED:\t4294967295 \r\nfinish-reason: SUCCESS\r\n", 4294967295u},
        {"seed: 0\r\n", 0u},
        {"seed: 007\r\n", 7u},
        {"seed: 4294967296\r\n", std::nullopt},
        {"seed: 99999999999999999999999\r\n", std::nullopt},
        {"seed: -1\r\n", std::nullopt},
        {"seed: +5\r\n", std::nullopt},
        {"seed: 1e3\r\n", std::nullopt},
        {"seed: 0x10\r\n", std::nullopt},
        {"seed: 12 34\r\n", std::nullopt},
        {"seed: 12.0\r\n", std::nullopt},
        {"seed:\r\n", std::nullopt},
        {"x-seed: 5\r\nseeds: 6\r\n", std::nullopt},
        {"", std::nullopt},
    };

    ScriptedTransport transport;
    const StabilityClient client(transport.function());
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.headers);
        transport.answer.status = 200;
        transport.answer.body = velto::test::constantWav(0.25f, 4800);
        transport.answer.headers = c.headers;
        PolledResult result;
        // A seed left over from an earlier poll would otherwise be taken for the seed of this
        // sample, above all in the cases whose header cannot be read.
        result.seed = 1u; // reset on entry
        ASSERT_TRUE(client.poll(goodKey, hexId, result).wasOk());
        EXPECT_TRUE(result.done);
        EXPECT_EQ(result.audio, transport.answer.body);
        EXPECT_EQ(result.seed, c.seed);
    }

    // Only a finished result names its seed.
    transport.respond(202, R"({"status":"in-progress"})");
    // The header is a valid one, so the missing seed below can come from the 202 status alone.
    transport.answer.headers = "seed: 42\r\n";
    PolledResult pending;
    ASSERT_TRUE(client.poll(goodKey, hexId, pending).wasOk());
    EXPECT_FALSE(pending.done);
    EXPECT_FALSE(pending.seed.has_value());
}

//==============================================================================
TEST(StabilityClientRateLimit, A429SubmissionIsItsOwnOutcomeWithItsWait)
{
    const juce::String busy = "Stability is busy. Wait before trying again.";
    // A readable wait is held between 1 and 3600 seconds. The long row of nines is still a number,
    // so it ends at 3600 instead of being dropped, whereas -5 and 1.5 are not plain digits and
    // give no wait. A date in the past works out negative and is raised to 1.
    const struct
    {
        juce::String headers;
        std::optional<int> wait;
    } cases[] = {
        {"", std::nullopt},
        {"Retry-After: 30\r\n", 30},
        {"retry-after:  12 \r\n", 12},
        {"Retry-After: 0\r\n", 1},        // never a retry at once
        {"Retry-After: 86400\r\n", 3600}, // never longer than an hour
        {"Retry-After: 99999999999999999999999\r\n", 3600},
        {"Retry-After: soon\r\n", std::nullopt},
        {"Retry-After: -5\r\n", std::nullopt},
        {"Retry-After: 1.5\r\n", std::nullopt},
        {"Retry-After: Thu, 01 Jan 1970 00:00:00 GMT\r\n", 1}, // a date long past
    };

    ScriptedTransport transport;
    const StabilityClient client(transport.function());
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.headers);
        transport.calls.clear();
        transport.respond(429, R"({"name":"rate_limit_exceeded","errors":["too many requests"]})");
        // Set after respond(), which leaves headers alone, so that each case replaces the value of
        // the one before.
        transport.answer.headers = c.headers;
        Submission submission;
        EXPECT_EQ(client.submit(goodKey, padWithPrompt("hat"), 77, submission).getErrorMessage(), busy);
        EXPECT_EQ(submission.outcome, Submission::Outcome::rateLimited);
        EXPECT_EQ(submission.retryAfterSeconds, c.wait);
        EXPECT_TRUE(submission.generationId.isEmpty());
        EXPECT_EQ(transport.calls.size(), 1u); // no retry inside the client
    }

    // Every other answer keeps its outcome and message, a Retry-After header or not.
    for (const int status : {0, 400, 402, 403, 500, 503})
    {
        SCOPED_TRACE(status);
        transport.respond(status);
        // The wait is reported for a 429 only. The same header on a 503 or a 402 must not make the
        // failure look like something to repeat.
        transport.answer.headers = "Retry-After: 30\r\n";
        Submission submission;
        EXPECT_EQ(client.submit(goodKey, padWithPrompt("hat"), 0, submission).getErrorMessage(),
                  StabilityClient::statusError(status, true));
        EXPECT_EQ(submission.outcome, Submission::Outcome::failed);
        EXPECT_FALSE(submission.retryAfterSeconds.has_value());
    }
    // The Retry-After header from the loop is still in the answer. An accepted status without a
    // usable id counts as failed all the same, not as rate limited.
    transport.respond(202, R"({"id":"short"})");
    Submission submission;
    EXPECT_EQ(client.submit(goodKey, padWithPrompt("hat"), 0, submission).getErrorMessage(), noUsableId);
    EXPECT_EQ(submission.outcome, Submission::Outcome::failed);
}

TEST(StabilityClientRateLimit, RetryAfterDatesCountFromNow)
{
    // The current time is passed in as Unix seconds, so these results do not depend on the clock.
    // From 07:28:00 to 07:29:30 is 90 seconds. The same moment gives 0 and is raised to 1, and the
    // next day gives 86400 and is lowered to 3600.
    const int64_t now = 1445412480; // Wed, 21 Oct 2015 07:28:00 GMT
    const struct
    {
        juce::String value;
        std::optional<int> wait;
    } cases[] = {
        {"Wed, 21 Oct 2015 07:29:30 GMT", 90},
        {"Wednesday, 21-Oct-15 07:29:00 GMT", 60}, // the obsolete forms HTTP still allows
        {"Wed Oct 21 07:30:00 2015", 120},
        {"Wed, 21 Oct 2015 07:28:00 GMT", 1},
        {"Tue, 20 Oct 2015 07:28:00 GMT", 1},
        {"Thu, 22 Oct 2015 07:28:00 GMT", 3600},
        {"120", 120},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"tomorrow-ish", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StabilityClient::retryAfterSeconds(c.value, now), c.wait) << c.value;
}

//==============================================================================
// The real HTTP path (juce::URL over libcurl) against the local emulator.
class StabilityWire : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The emulator knows this one key from the start; tests that need a second one add it
        // themselves.
        emulator.addKey(goodKey);
        ASSERT_TRUE(emulator.start());
    }

    // Goes past the client's own checks and messages, straight to its HTTP function. That lets a
    // test see the bare status and body and send paths or headers the client would not produce.
    HttpResponse send(const juce::String& path, const juce::String& method = "GET",
                      const juce::String& headers = commonBlock, const juce::MemoryBlock& body = {})
    {
        return StabilityClient::requestWithBase(emulator.baseUrl(), path, method, headers, body);
    }

    // The client over the real transport, remembering what it handed to the transport.
    StabilityClient wiredClient()
    {
        // The function captures the fixture, so the client must not outlive the test. The copies
        // are overwritten by each request, so they have to be read before the next one is made.
        return StabilityClient(
            [this](const juce::String& path, const juce::String& method, const juce::String& headers,
                   const juce::MemoryBlock& body, const HttpCancelled& cancelled)
            {
                sentHeaders = headers;
                sentBody = body;
                auto response = StabilityClient::requestWithBase(emulator.baseUrl(), path, method, headers,
                                                                 body, cancelled);
                lastHeaders = response.headers;
                return response;
            });
    }

    StabilityEmulator emulator;
    juce::String sentHeaders;
    juce::MemoryBlock sentBody;
    juce::String lastHeaders; // of the latest answer
};

TEST_F(StabilityWire, GenerationRoundTrip)
{
    emulator.setCredits(42.25);
    // The first two polls report work in progress and the third delivers the sample, which is why
    // the loop below runs twice before the final poll.
    emulator.setPendingPolls(2);
    const auto client = wiredClient();

    EXPECT_TRUE(client.validateKey(goodKey).wasOk());
    EXPECT_EQ(client.validateKey("unknown-key").getErrorMessage(),
              "The Stability API key is invalid or has been revoked.");

    double credits = 0.0;
    ASSERT_TRUE(client.getCreditBalance(goodKey, credits).wasOk());
    EXPECT_EQ(credits, 42.25);

    juce::String id;
    ASSERT_TRUE(client.submit(goodKey, padWithPrompt("deep tom", TrackType::Instrument, 2.5), id).wasOk());
    EXPECT_EQ(id.length(), 64);
    EXPECT_EQ(emulator.submissionCount(), 1);

    bool done = false;
    juce::MemoryBlock audio;
    for (int i = 0; i < 2; ++i)
    {
        ASSERT_TRUE(client.poll(goodKey, id, done, audio).wasOk());
        EXPECT_FALSE(done);
    }
    bool invalid = true;
    ASSERT_TRUE(client.poll(goodKey, id, done, audio, &invalid).wasOk());
    EXPECT_TRUE(done);
    EXPECT_FALSE(invalid);
    const auto reader = openWav(audio);
    ASSERT_NE(reader, nullptr);
    // With 2.5 seconds requested, a rate of 44100 Hz means 110250 samples. Reading the rate from
    // the file keeps the check independent of it.
    EXPECT_EQ(reader->lengthInSamples, (juce::int64)(2.5 * reader->sampleRate));

    // A generation belongs to the key that submitted it.
    emulator.addKey("other-key");
    EXPECT_EQ(client.poll("other-key", id, done, audio).getErrorMessage(),
              "The generation is unavailable or expired. Check that you are using the same API key.");
    EXPECT_EQ(client.poll(goodKey, hexId, done, audio).getErrorMessage(),
              "The generation is unavailable or expired. Check that you are using the same API key.");
}

TEST_F(StabilityWire, HeadersAndBodyArriveAsSent)
{
    const auto client = wiredClient();
    juce::String id;
    // Holds characters of two and three bytes, so a Content-Length that counted characters would
    // come out too small. The 400 repeats add 2000 more bytes to the body.
    const auto prompt = juce::String::fromUTF8("b\xc3\xa4ss \xe2\x9c\xa8 ") + repeated("long ", 400);
    ASSERT_TRUE(client.submit(goodKey, padWithPrompt(prompt, TrackType::SFX, 7.5), id).wasOk());

    auto request = emulator.lastRequest();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/v2beta/audio/stable-audio/text-to-audio");
    // A search and not a comparison of the whole, since the HTTP library adds lines of its own
    // such as Content-Length. Our block still has to appear in one unbroken piece.
    EXPECT_TRUE(request.headers.contains(sentHeaders)) << request.headers; // in order, unaltered
    EXPECT_EQ(request.header("Content-Length"), juce::String((int)sentBody.getSize()));
    EXPECT_EQ(request.body, sentBody);

    bool done = false;
    juce::MemoryBlock audio;
    ASSERT_TRUE(client.poll(goodKey, id, done, audio).wasOk());
    request = emulator.lastRequest();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/v2beta/audio/results/" + id);
    EXPECT_TRUE(request.headers.contains(commonBlock + "Accept: audio/*\r\n")) << request.headers;
    EXPECT_TRUE(request.body.isEmpty());
}

TEST_F(StabilityWire, TheSeedMakesTheSampleAndComesBackInItsHeader)
{
    const auto client = wiredClient();
    // Submits the pad with this seed and collects the finished result (the emulator answers at once).
    const auto generate = [&](const Pad& pad, int64_t seed)
    {
        Submission submission;
        EXPECT_TRUE(client.submit(goodKey, pad, seed, submission).wasOk());
        PolledResult result;
        EXPECT_TRUE(client.poll(goodKey, submission.generationId, result).wasOk());
        EXPECT_TRUE(result.done);
        // The poll was the latest request, so lastHeaders belongs to its answer and not to the
        // submission's.
        EXPECT_FALSE(httpHeaderValue(lastHeaders, "seed").isEmpty()) << lastHeaders;
        return result;
    };

    for (const auto type : {TrackType::Instrument, TrackType::Music, TrackType::SFX})
    {
        SCOPED_TRACE(trackTypeName(type));
        const auto pad = padWithPrompt("dusty snare", type, 1.5);
        const auto first = generate(pad, 1234);
        const auto again = generate(pad, 1234);
        const auto neighbour = generate(pad, 1235);
        // The highest seed a submission accepts, to catch a conversion to a signed 32-bit number
        // along the way.
        const auto highest = generate(pad, 4294967294);
        EXPECT_EQ(first.seed, 1234u);
        EXPECT_EQ(again.seed, 1234u);
        EXPECT_EQ(neighbour.seed, 1235u);
        EXPECT_EQ(highest.seed, 4294967294u);
        // Same pad and same seed must give identical bytes, while a seed just one higher must give
        // different ones. Together they show that the seed really feeds into the sound.
        EXPECT_EQ(again.audio, first.audio);
        EXPECT_NE(neighbour.audio, first.audio);
        EXPECT_NE(highest.audio, first.audio);
        EXPECT_EQ(openWav(first.audio)->lengthInSamples, (juce::int64)(1.5 * 44100));

        // With no seed the service picks one, names it, and that seed makes the same sample again.
        const auto picked = generate(pad, 0);
        ASSERT_TRUE(picked.seed.has_value());
        // 0 means "choose one", so it cannot name a choice: sending it again would pick a new seed
        // instead of repeating this sample.
        EXPECT_NE(*picked.seed, 0u);
        EXPECT_EQ(generate(pad, *picked.seed).audio, picked.audio);
    }

    // Two submissions without a seed get different ones.
    const auto pad = padWithPrompt("bell", TrackType::Instrument, 1.0);
    EXPECT_NE(generate(pad, 0).seed, generate(pad, 0).seed);
}

TEST_F(StabilityWire, RateLimitedSubmissionsCarryTheirWaitAndCostNothing)
{
    const auto client = wiredClient();
    // The next two submissions get a 429 with a wait of 7. Other requests are not affected, as the
    // account check further down shows.
    emulator.rateLimitSubmissions(2, "7");
    const auto pad = padWithPrompt("shaker", TrackType::SFX, 1.0);

    for (int i = 0; i < 2; ++i)
    {
        Submission submission;
        EXPECT_EQ(client.submit(goodKey, pad, 99, submission).getErrorMessage(),
                  "Stability is busy. Wait before trying again.");
        EXPECT_EQ(submission.outcome, Submission::Outcome::rateLimited);
        EXPECT_EQ(submission.retryAfterSeconds, 7);
    }
    EXPECT_EQ(emulator.rateLimitedCount(), 2);
    // A limited submission is not counted as a generation, so this stays 0 although two requests
    // arrived.
    EXPECT_EQ(emulator.submissionCount(), 0);
    EXPECT_EQ(emulator.requestCount(), 2); // one request per call: no retry inside the client

    // The account is not limited, and the next submission goes through.
    EXPECT_TRUE(client.validateKey(goodKey).wasOk());
    Submission accepted;
    ASSERT_TRUE(client.submit(goodKey, pad, 99, accepted).wasOk());
    EXPECT_EQ(accepted.outcome, Submission::Outcome::accepted);
    EXPECT_EQ(emulator.submissionCount(), 1);

    // Without Retry-After there is no wait to report.
    emulator.rateLimitSubmissions(1);
    Submission unsaid;
    EXPECT_FALSE(client.submit(goodKey, pad, 0, unsaid).wasOk());
    EXPECT_EQ(unsaid.outcome, Submission::Outcome::rateLimited);
    EXPECT_FALSE(unsaid.retryAfterSeconds.has_value());
}

TEST_F(StabilityWire, ResponseSizeCaps)
{
    const auto results = "/v2beta/audio/results/" + hexId;
    // 65536 bytes is 64 KiB and 16777216 is 16 MiB. Each cap is tried at its last allowed size and
    // one byte beyond, once with the length announced and once with the end marked by closing the
    // connection, because in the second form the excess shows only while reading. The small cap
    // also covers errors: a 500 that is too long comes back as 413.
    const struct
    {
        juce::String path;
        int status;
        int64_t size;
        bool announced;
        int expectedStatus;
    } cases[] = {
        {"/v1/user/account", 200, 65536, true, 200},
        {"/v1/user/account", 200, 65537, true, 413},
        {"/v1/user/balance", 200, 65536, false, 200},
        {"/v1/user/balance", 200, 65537, false, 413},
        {"/v1/user/account", 500, 65537, false, 413},
        {results, 202, 65537, true, 413}, // only a finished sample gets the large cap
        {results, 200, 16777216, true, 200},
        {results, 200, 16777217, true, 413},
        {results, 200, 16777216, false, 200},
        {results, 200, 16777217, false, 413},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path + " " + juce::String(c.status) + " " + juce::String(c.size) +
                     (c.announced ? " with length" : " until close"));
        // A fault serves a single request, so it is injected anew in each round.
        emulator.injectFault(EmulatorFault::sizedAnswer(c.status, c.size, c.announced));
        const auto response = send(c.path);
        EXPECT_EQ(response.status, c.expectedStatus);
        // The emulator sends the case's own status; the 413 is put in its place on our side. The
        // part already read is dropped with it, so no half body reaches the caller.
        EXPECT_EQ((int64_t)response.body.getSize(), c.expectedStatus == 413 ? 0 : c.size);
    }

    emulator.injectFault(EmulatorFault::sizedAnswer(200, 65537));
    double credits = -1.0;
    EXPECT_EQ(wiredClient().getCreditBalance(goodKey, credits).getErrorMessage(),
              "The response exceeded the supported sample size.");
}

TEST_F(StabilityWire, RedirectsAreNotFollowed)
{
    emulator.injectFault(EmulatorFault::redirect(emulator.baseUrl() + "/v1/user/account"));
    const auto response = send("/v1/user/balance");
    EXPECT_EQ(response.status, 302);
    // The redirect points to an endpoint that would answer this key with success, so following it
    // would show as a second request and a status of 200.
    EXPECT_EQ(emulator.requestCount(), 1);

    const auto client = wiredClient();
    emulator.injectFault(EmulatorFault::redirect(emulator.baseUrl() + "/v1/user/account"));
    // A 302 has no message of its own and therefore falls back to the general one, here for a
    // check and below for a submission.
    EXPECT_EQ(client.validateKey(goodKey).getErrorMessage(), unreachable);
    emulator.injectFault(
        EmulatorFault::redirect(emulator.baseUrl() + "/v2beta/audio/stable-audio/text-to-audio"));
    juce::String id;
    EXPECT_EQ(client.submit(goodKey, padWithPrompt("clap"), id).getErrorMessage(), unconfirmed);
    // One direct request and two through the client. Had the submission been repeated at the new
    // address, this count and the one below would be higher.
    EXPECT_EQ(emulator.requestCount(), 3);
    EXPECT_EQ(emulator.submissionCount(), 0);
}

TEST_F(StabilityWire, NoAnswerGivesStatusZero)
{
    const auto client = wiredClient();

    // The connection closes without an answer. The fault is used up by this request, so the
    // submission that follows goes through normally.
    emulator.injectFault(EmulatorFault::drop());
    EXPECT_EQ(send("/v1/user/account").status, 0);

    // An answer cut off part way is no answer: the cut WAV never reaches the caller.
    juce::String id;
    ASSERT_TRUE(client.submit(goodKey, padWithPrompt("ride", TrackType::Instrument, 3.0), id).wasOk());
    emulator.injectFault(EmulatorFault::truncate());
    const auto cut = send("/v2beta/audio/results/" + id, "GET", commonBlock + "Accept: audio/*\r\n");
    // The transfer began with a proper answer, but its status is withheld once the body turns out
    // incomplete. Passing on 200 here would present a damaged sample as finished.
    EXPECT_EQ(cut.status, 0);
    EXPECT_TRUE(cut.body.isEmpty());

    emulator.injectFault(EmulatorFault::drop());
    juce::String second;
    // From this side a lost answer looks the same as a lost request, so the message says that the
    // submission may still be charged and the client does not send it again.
    EXPECT_EQ(client.submit(goodKey, padWithPrompt("ride"), second).getErrorMessage(), unconfirmed);
    EXPECT_TRUE(second.isEmpty());

    // A slow answer is still an answer.
    emulator.injectFault(EmulatorFault::slow(150));
    EXPECT_TRUE(client.validateKey(goodKey).wasOk());

    // Nothing listens any more: the connection is refused.
    emulator.stop();
    const auto refused = send("/v1/user/account");
    EXPECT_EQ(refused.status, 0);
    EXPECT_TRUE(refused.body.isEmpty());
    EXPECT_EQ(client.validateKey(goodKey).getErrorMessage(), unreachable);
    EXPECT_EQ(client.submit(goodKey, padWithPrompt("ride"), second).getErrorMessage(), unconfirmed);
}

//==============================================================================
TEST_F(StabilityWire, EmulatorRefusesMalformedSubmissions)
{
    const auto submit = [this](const juce::String& body, const juce::String& boundary = "b0undary")
    {
        return send("/v2beta/audio/stable-audio/text-to-audio", "POST",
                    commonBlock +
                        "Accept: audio/*\r\nContent-Type: multipart/form-data; boundary=" + boundary + "\r\n",
                    bytes(body));
    };
    // Writes the delimiter b0undary into the body itself, matching the default of submit() above.
    // Passing another name to submit() alone makes header and body disagree, which one of the
    // cases below relies on.
    const auto form = [](std::vector<std::pair<juce::String, juce::String>> fields)
    {
        juce::String body;
        for (const auto& [name, value] : fields)
            body << "--b0undary\r\nContent-Disposition: form-data; name=\"" << name << "\"\r\n\r\n"
                 << value << "\r\n";
        return body + "--b0undary--\r\n";
    };
    const std::vector<std::pair<juce::String, juce::String>> good = {{"model", "stable-audio-3"},
                                                                     {"prompt", "TrackType: SFX, zap"},
                                                                     {"duration", "2"},
                                                                     {"output_format", "wav"}};

    EXPECT_EQ(submit(form(good)).status, 202);

    // Copies the good fields and replaces the value of one, so each refused form differs from an
    // accepted one in a single point.
    auto withField = [&](const juce::String& name, const juce::String& value)
    {
        auto fields = good;
        for (auto& field : fields)
            if (field.first == name)
                field.second = value;
        return form(fields);
    };
    // Besides wrong values there are faults of structure: a missing field, an unknown one, a
    // prompt given twice, an end without its closing dashes, and a part that is not form data. The
    // case with both seed and steps shows that an allowed extra field does not open the way for
    // others.
    const juce::String refused[] = {
        withField("model", "stable-audio-2"),
        withField("output_format", "mp3"),
        withField("duration", "31"),
        withField("duration", "0.5"),
        withField("duration", "1,5"),
        withField("prompt", ""),
        form({good[0], good[1], good[2]}),
        form({good[0], good[1], good[2], good[3], {"steps", "8"}}),
        form({good[0], good[1], good[2], good[3], {"seed", "1"}, {"steps", "8"}}),
        form({good[0], good[1], good[1], good[2], good[3]}),
        form(good).replace("--b0undary--\r\n", "--b0undary\r\n"),
        form(good).replace("form-data; name", "attachment; name"),
    };
    for (const auto& body : refused)
        EXPECT_EQ(submit(body).status, 400) << body;
    EXPECT_EQ(submit(form(good), "other").status, 400);
    // Still the one accepted form from the start: refused forms are not counted as submissions.
    EXPECT_EQ(emulator.submissionCount(), 1);

    // The seed is optional and takes the service's range, written as plain digits.
    const auto withSeed = [&](const juce::String& seed) {
        // The seed stands between duration and output_format, the same place the client gives it.
        return form({good[0], good[1], good[2], {"seed", seed}, good[3]});
    };
    for (const auto* seed : {"4294967295", "-1", "+1", " 1", "1.0", "1e3", "0x1", "", "seed"})
        EXPECT_EQ(submit(withSeed(seed)).status, 400) << seed;
    for (const auto* seed : {"0", "1", "4294967294"})
        EXPECT_EQ(submit(withSeed(seed)).status, 202) << seed;
    // The first accepted form and the three accepted seeds: 1 + 3 = 4.
    EXPECT_EQ(emulator.submissionCount(), 4);

    // The form itself is good, but the common headers have no Content-Type and so name no boundary
    // to split it by.
    EXPECT_EQ(send("/v2beta/audio/stable-audio/text-to-audio", "POST", commonBlock, bytes(form(good))).status,
              400);
    EXPECT_EQ(send("/v1/user/account", "GET", "Authorization: Bearer nope\r\n").status, 401);
    EXPECT_EQ(send("/v1/user/account", "GET", "").status, 401);
    EXPECT_EQ(send("/v1/unknown").status, 404);
    EXPECT_EQ(send("/v1/user/account", "POST", commonBlock, bytes("x")).status, 405);
}

// Requests no client of ours sends, written straight to the socket: each is refused with the service's JSON
// error before it counts as a request.
TEST_F(StabilityWire, EmulatorRefusesMalformedRequests)
{
    // Sends `request` and reads until the server closes the connection (bounded).
    const auto exchange = [this](const std::string& request)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons((uint16_t)emulator.port());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Limits each wait for data to 10 seconds, so a server that neither answers nor closes
        // ends in a failed check instead of a test that hangs.
        const timeval timeout{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        std::string answer;
        // The server may close before it has read everything. MSG_NOSIGNAL turns a write to the
        // closed socket into an error return, where the default SIGPIPE would end the whole test
        // program. After a failed or partial send the answer stays empty and the checks fail.
        if (::connect(fd, (sockaddr*)&address, sizeof(address)) == 0 &&
            ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == (ssize_t)request.size())
        {
            char buffer[4096];
            // recv() returns 0 when the server closes and -1 on an error or the timeout; both end
            // the loop. One answer may arrive in several pieces, so they are appended.
            for (auto got = ::recv(fd, buffer, sizeof(buffer), 0); got > 0;
                 got = ::recv(fd, buffer, sizeof(buffer), 0))
                answer.append(buffer, (size_t)got);
        }
        ::close(fd);
        return answer;
    };

    // Ends after a complete header line but without the blank line that closes the head, so each
    // case can add lines of its own. The submission below is left open in the same way.
    const std::string account = "GET /v1/user/account HTTP/1.1\r\n" + commonBlock.toStdString();
    const std::string submission = "POST /v2beta/audio/stable-audio/text-to-audio HTTP/1.1\r\n" +
                                   commonBlock.toStdString() + "Accept: audio/*\r\n";
    // Each request is spoiled in one respect and has a status of its own where HTTP offers one:
    // 431 for the head, 413 for the body, 501 for a transfer coding the emulator does not handle.
    // The last case announces 1048577 bytes, one more than 1 MiB, and sends none, so it has to be
    // refused on the announced length.
    const struct
    {
        const char* what;
        std::string request;
        int status;
    } cases[] = {
        // Exactly one byte over the limit, and never ended, so that the server reads all of it.
        {"head too large", account + std::string(65537 - account.size(), 'x'), 431},
        {"another HTTP version", "GET /v1/user/account HTTP/1.0\r\n" + commonBlock.toStdString() + "\r\n",
         400},
        {"request line without a target", "GET HTTP/1.1\r\n\r\n", 400},
        {"chunked body", submission + "Transfer-Encoding: chunked\r\n\r\n", 501},
        {"malformed length", submission + "Content-Length: 12x\r\n\r\n", 400},
        {"body too large", submission + "Content-Length: 1048577\r\n\r\n", 413},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto answer = exchange(c.request);
        // rfind() with position 0 can match at the very start alone, which makes it a test for a
        // prefix. The blank after the number keeps a longer status from matching.
        EXPECT_EQ(answer.rfind("HTTP/1.1 " + std::to_string(c.status) + " ", 0), 0u) << answer;
        EXPECT_NE(answer.find("\r\n\r\n{\"name\":\"bad_request\",\"errors\":[\""), std::string::npos)
            << answer;
    }
    // Tests that count requests depend on this: input refused while it is being read leaves the
    // count alone.
    EXPECT_EQ(emulator.requestCount(), 0);

    // A length with blanks around it is still a length.
    const auto answer = exchange("POST /v1/user/account HTTP/1.1\r\n" + commonBlock.toStdString() +
                                 "Content-Length: \t 3 \r\n\r\nabc");
    // The 405 comes from the endpoint, which does not take POST, so the request has passed the
    // parser. That is why it is counted and its three body bytes are kept.
    EXPECT_EQ(answer.rfind("HTTP/1.1 405 ", 0), 0u) << answer;
    EXPECT_EQ(emulator.requestCount(), 1);
    EXPECT_EQ(emulator.lastRequest().body, bytes("abc"));
}

TEST(StabilityEmulatorSound, DurationAndTrackTypeShapeTheSample)
{
    // Zero crossings per second: a tone crosses a few hundred times, noise thousands.
    const auto crossingsPerSecond = [](const juce::MemoryBlock& wav)
    {
        const auto reader = openWav(wav);
        // One channel is enough: the arguments of read() ask for the left channel and not the
        // right.
        juce::AudioBuffer<float> buffer(1, (int)reader->lengthInSamples);
        reader->read(&buffer, 0, buffer.getNumSamples(), 0, true, false);
        int crossings = 0;
        for (int i = 1; i < buffer.getNumSamples(); ++i)
            crossings += (buffer.getSample(0, i - 1) < 0.0f) != (buffer.getSample(0, i) < 0.0f);
        // Scales the count to one second. A tone changes sign twice per period, so 220 Hz gives
        // about 440 crossings a second whatever the length of the sample.
        return crossings * reader->sampleRate / buffer.getNumSamples();
    };

    for (const auto type : {TrackType::Instrument, TrackType::Music, TrackType::SFX})
    {
        for (const auto seconds : {1.0, 7.5, 30.0})
        {
            const auto wav = StabilityEmulator::synthesise(type, seconds);
            ASSERT_TRUE(validateWav(wav).wasOk());
            // Half seconds must come out exactly as well: 7.5 s at 44100 Hz is 330750 samples.
            EXPECT_EQ(openWav(wav)->lengthInSamples, (juce::int64)std::lround(seconds * 44100.0));
        }
    }
    // The two limits, below 1000 for the tone and above 5000 for the noise, lie far enough apart
    // that small changes to either sound do not upset the test.
    EXPECT_LT(crossingsPerSecond(StabilityEmulator::synthesise(TrackType::Instrument, 1.0)), 1000.0);
    EXPECT_GT(crossingsPerSecond(StabilityEmulator::synthesise(TrackType::SFX, 1.0)), 5000.0);
    EXPECT_NE(StabilityEmulator::synthesise(TrackType::Music, 1.0),
              StabilityEmulator::synthesise(TrackType::Instrument, 1.0));
}
