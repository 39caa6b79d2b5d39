#include "services/HttpExchange.h"

#include "Eventually.h"
#include "LoopbackServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

using velto::exchangeHttp;
using velto::HttpOutcome;
using velto::HttpRequest;
using velto::test::LoopbackServer;

namespace
{

HttpRequest get(const LoopbackServer& server, bool readBody)
{
    HttpRequest request;
    request.url = juce::String(server.baseUrl()) + "/answer";
    request.method = "GET";
    if (readBody)
        request.bodyCap = [](int) { return (int64_t)1 << 20; };
    return request;
}

} // namespace

// The one way to end a request is its cancel check, whatever the server is doing at the time. Each server
// would answer in full after 20 s if the check were not heeded.
TEST(HttpExchange, TheCancelCheckEndsTheExchangeInEveryPhase)
{
    enum class Phase
    {
        beforeAsking,
        awaitingTheHead,
        readingTheBody
    };
    for (const auto phase : {Phase::beforeAsking, Phase::awaitingTheHead, Phase::readingTheBody})
    {
        SCOPED_TRACE((int)phase);
        std::atomic<bool> bodyStarted{false};
        LoopbackServer server(
            [&](const LoopbackServer::Request&, LoopbackServer::Connection& connection)
            {
                if (phase == Phase::awaitingTheHead)
                {
                    if (connection.hold(20000))
                        connection.write(LoopbackServer::answer(200, "late"));
                    return;
                }
                if (!connection.write(
                        "HTTP/1.1 200 OK\r\nContent-Length: 10000\r\nConnection: close\r\n\r\n"))
                    return;
                for (int i = 0; i < 10000 && connection.write("x"); ++i)
                {
                    bodyStarted = true;
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            });
        ASSERT_NE(server.port(), 0);

        std::atomic<bool> cancel{phase == Phase::beforeAsking};
        HttpOutcome outcome;
        outcome.kind = HttpOutcome::Kind::answered;
        std::thread requester([&]
                              { outcome = exchangeHttp(get(server, true), [&] { return cancel.load(); }); });
        if (phase == Phase::awaitingTheHead)
        {
            EXPECT_TRUE(velto::test::eventually([&] { return !server.requests().empty(); }));
        }
        if (phase == Phase::readingTheBody)
        {
            EXPECT_TRUE(velto::test::eventually([&] { return bodyStarted.load(); }));
        }
        cancel = true;
        requester.join();

        EXPECT_EQ(outcome.kind, HttpOutcome::Kind::none);
        EXPECT_EQ(outcome.status, 0);
        EXPECT_TRUE(outcome.body.isEmpty());
        EXPECT_EQ(server.requests().size(), phase == Phase::beforeAsking ? 0u : 1u);
    }
}

// Without a body cap for its status, the head is the whole answer: the exchange neither waits for the body
// nor keeps any of it, as for analytics' batches and the update service's failures.
TEST(HttpExchange, AStatusWithoutABodyCapEndsTheExchangeAtTheHead)
{
    LoopbackServer server(
        [](const LoopbackServer::Request&, LoopbackServer::Connection& connection)
        {
            if (connection.write("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 5000\r\n\r\npart"))
                connection.waitForClose(20000); // the rest never comes
        });
    ASSERT_NE(server.port(), 0);

    for (const bool capForOtherStatuses : {false, true})
    {
        SCOPED_TRACE(capForOtherStatuses);
        auto request = get(server, false);
        if (capForOtherStatuses)
            request.bodyCap = [](int status) { return status == 200 ? (int64_t)1 << 20 : (int64_t)-1; };
        const auto outcome = exchangeHttp(request, [] { return false; });
        EXPECT_EQ(outcome.kind, HttpOutcome::Kind::answered);
        EXPECT_EQ(outcome.status, 503);
        EXPECT_TRUE(outcome.body.isEmpty());
    }
}

// The answer's header lines reach the caller as sent, after an interim answer's and without the status line;
// lines that are no UTF-8 text, and lines past the bound, are left out rather than failing the answer.
TEST(HttpExchange, TheAnswersHeaderLinesAreKept)
{
    const std::string longLine = "X-Long: " + std::string(velto::maxHttpHeaderBytes, 'x') + "\r\n";
    LoopbackServer server(
        [&](const LoopbackServer::Request& request, LoopbackServer::Connection& connection)
        {
            const bool interim = request.target == "/interim";
            connection.write(std::string(interim ? "HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\n" : "") +
                             "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nseed: 4294967295\r\n"
                             "X-Bytes: caf\xe9\r\nRetry-After: 7\r\n" +
                             (request.target == "/long" ? longLine : "") +
                             "X-After: \xc3\xa9t\xc3\xa9\r\nConnection: close\r\n\r\nok");
        });
    ASSERT_NE(server.port(), 0);

    for (const auto* target : {"/plain", "/interim", "/long"})
    {
        SCOPED_TRACE(target);
        auto request = get(server, true);
        request.url = juce::String(server.baseUrl()) + target;
        const auto outcome = exchangeHttp(request, {});
        ASSERT_EQ(outcome.kind, HttpOutcome::Kind::answered);
        EXPECT_EQ(outcome.status, 200);
        EXPECT_EQ(outcome.body.toString(), "ok");
        const auto& headers = outcome.headers;
        EXPECT_TRUE(headers.startsWith("Content-Length: 2\r\nseed: 4294967295\r\nRetry-After: 7\r\n"))
            << headers;
        EXPECT_FALSE(headers.contains("HTTP/1.1"));
        EXPECT_FALSE(headers.contains("X-Interim"));
        EXPECT_FALSE(headers.contains("X-Bytes"));
        EXPECT_FALSE(headers.contains("X-Long"));
        EXPECT_EQ(velto::httpHeaderValue(headers, "SEED"), "4294967295");
        EXPECT_EQ(velto::httpHeaderValue(headers, "retry-after"), "7");
        EXPECT_EQ(velto::httpHeaderValue(headers, "x-after"), juce::String::fromUTF8("\xc3\xa9t\xc3\xa9"));
        EXPECT_EQ(velto::httpHeaderValue(headers, "X-Missing"), "");
        EXPECT_EQ(velto::httpHeaderValue(headers, "Retry"), "");
    }
}
