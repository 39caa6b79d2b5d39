#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velto::test
{

// A tiny HTTP/1.1 server on 127.0.0.1 for testing real HTTP clients: it records every request as received and
// lets a handler write the raw answer. One connection at a time; each is closed after its handler returns.
class LoopbackServer
{
public:
    struct Request
    {
        std::string method;
        std::string target;  // path and query as sent
        std::string headers; // the header lines as sent, CR LF separated, without the request line
        std::string body;

        // The value of the first header of that name (case-insensitive), empty when there is none.
        std::string header(const std::string& name) const;
    };

    class Connection
    {
    public:
        // False once the client has gone or the server is stopping.
        bool write(const std::string& bytes);
        // Waits until the client closes the connection; false after `timeoutMs` or when the server stops.
        bool waitForClose(int timeoutMs);

    private:
        friend class LoopbackServer;
        Connection(int socket, const std::atomic<bool>& stopping) : fd(socket), stop(stopping) {}
        int fd;
        const std::atomic<bool>& stop;
    };

    using Handler = std::function<void(const Request&, Connection&)>;

    explicit LoopbackServer(Handler handler);
    ~LoopbackServer();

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
    bool readRequest(int fd, Request& request);

    Handler handler;
    int listenFd = -1;
    int listenPort = 0;
    std::atomic<bool> stopping{false};
    mutable std::mutex lock;
    std::vector<Request> received;
    std::thread thread;
};

} // namespace velto::test
