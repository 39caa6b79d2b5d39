#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velto::test
{

// A tiny HTTP/1.1 server on 127.0.0.1 for testing real HTTP clients and for standing in for a service: it
// records every request read in full and lets a handler write the raw answer, at once or after holding it
// back. One connection at a time; each is closed after its handler returns.
//
// A request is read in full before the handler sees it: a head of at most `maxHeadBytes`, a request line
// "METHOD target HTTP/1.1", and a body of Content-Length bytes (at most `maxBodyBytes`; no chunked bodies).
// One that breaks these rules is refused (see `Options::refuse`), neither recorded nor handled; a client that
// goes quiet for `Options::readTimeoutMs` part way through is dropped unanswered.
class LoopbackServer
{
public:
    static constexpr std::size_t maxHeadBytes = 65536;
    static constexpr std::size_t maxBodyBytes = 1 << 20;

    struct Request
    {
        std::string method;
        std::string target;  // path and query as sent
        std::string headers; // the header lines as sent, CR LF separated, without the request line
        std::string body;

        // The value of the first header of that name (case-insensitive), trimmed; empty when there is none.
        std::string header(const std::string& name) const;
    };

    class Connection
    {
    public:
        // False once the client has gone or the server is stopping.
        bool write(const std::string& bytes);
        bool write(const void* data, std::size_t size);
        // Waits until the client closes the connection; false after `timeoutMs` or when the server stops.
        bool waitForClose(int timeoutMs);
        // Holds the answer back for `ms`; false when the server stops first (the answer is then never due).
        bool hold(int ms);

    private:
        friend class LoopbackServer;
        Connection(int socket, LoopbackServer& owner) : fd(socket), server(owner) {}
        int fd;
        LoopbackServer& server;
    };

    using Handler = std::function<void(const Request&, Connection&)>;
    // Answers a refused request: 400 (malformed), 413 (body too large), 431 (head too large) or 501 (chunked
    // body), with the reason in words.
    using Refusal = std::function<void(int status, const std::string& reason, Connection&)>;

    struct Options
    {
        int port = 0;             // 0: any free port
        int readTimeoutMs = 5000; // the longest a client may stay silent while sending its request
        Refusal refuse;           // none: the bare status, as `answer` writes it
    };

    explicit LoopbackServer(Handler handler);
    LoopbackServer(Handler handler, Options options);
    ~LoopbackServer();

    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return listenPort; } // 0 when the server could not listen
    // "http://127.0.0.1:<port>"
    std::string baseUrl() const;
    std::vector<Request> requests() const;

    // A complete answer with Content-Length and "Connection: close".
    static std::string answer(int status, const std::string& body = {});
    // A port on 127.0.0.1 that nothing listens on, so connecting to it is refused.
    static int closedPort();

private:
    void serve();
    bool readRequest(Connection& connection, Request& request);
    bool receive(int fd, std::string& data);

    Handler handler;
    Options options;
    int listenFd = -1;
    int listenPort = 0;
    std::atomic<bool> stopping{false};
    std::mutex stopLock;
    std::condition_variable stopSignal;
    mutable std::mutex lock;
    std::vector<Request> received;
    std::thread thread;
};

} // namespace velto::test
