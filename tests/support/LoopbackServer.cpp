#include "LoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>

namespace velto::test
{

namespace
{

std::string lower(std::string text)
{
    // Taken as unsigned char because std::tolower is undefined for negative values other than EOF.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return (char)std::tolower(c); });
    return text;
}

// Waits for the socket to become readable; false on time-out or when the server stops.
bool waitReadable(int fd, int timeoutMs, const std::atomic<bool>& stop)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!stop)
    {
        pollfd entry{fd, POLLIN, 0};
        // Short slices let a stop be noticed within about 20 ms. The deadline is checked after
        // each one, so a limit of 50 ms ends after the third, at about 60.
        const int ready = ::poll(&entry, 1, 20);
        // A hang-up or error also counts as ready; the recv that follows reports it.
        if (ready > 0)
            return true;
        if (ready < 0 || std::chrono::steady_clock::now() >= deadline)
            return false;
    }
    return false;
}

// Port 0 asks the system for a free port.
sockaddr_in loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons((uint16_t)port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

} // namespace

// Gives the value of the first header with this name, ignoring case and trimming blanks at both
// ends. A missing header and an empty one both return an empty string.
std::string LoopbackServer::Request::header(const std::string& name) const
{
    const auto wanted = lower(name);
    size_t start = 0;
    while (start < headers.size())
    {
        auto end = headers.find("\r\n", start);
        if (end == std::string::npos)
            end = headers.size();
        const auto line = headers.substr(start, end - start);
        const auto colon = line.find(':');
        if (colon != std::string::npos && lower(line.substr(0, colon)) == wanted)
        {
            const auto first = line.find_first_not_of(" \t", colon + 1);
            if (first == std::string::npos)
                return {};
            return line.substr(first, line.find_last_not_of(" \t") + 1 - first);
        }
        start = end + 2;
    }
    return {};
}

bool LoopbackServer::Connection::write(const std::string& bytes)
{
    return write(bytes.data(), bytes.size());
}

bool LoopbackServer::Connection::write(const void* data, size_t size)
{
    const auto* bytes = static_cast<const char*>(data);
    size_t sent = 0;
    while (sent < size && !server.stopping)
    {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a vanished
        // client into an error here instead of a SIGPIPE that would end the test process.
        const auto count = ::send(fd, bytes + sent, size - sent, MSG_NOSIGNAL);
        if (count <= 0)
            return false;
        sent += (size_t)count;
    }
    return sent == size;
}

bool LoopbackServer::Connection::waitForClose(int timeoutMs)
{
    char scratch[256];
    // Data that still arrives is thrown away, and each piece starts the time limit afresh. A
    // connection error counts as closed.
    while (waitReadable(fd, timeoutMs, server.stopping))
        if (::recv(fd, scratch, sizeof(scratch), 0) <= 0)
            return true;
    return false;
}

bool LoopbackServer::Connection::hold(int ms)
{
    std::unique_lock<std::mutex> guard(server.stopLock);
    // True when the full time passed, false when the server is stopping. The predicate also
    // catches a stop that came before the wait.
    return !server.stopSignal.wait_for(guard, std::chrono::milliseconds(ms),
                                       [this] { return server.stopping.load(); });
}

LoopbackServer::LoopbackServer(Handler handlerToUse) : LoopbackServer(std::move(handlerToUse), Options{}) {}

LoopbackServer::LoopbackServer(Handler handlerToUse, Options optionsToUse)
    : handler(std::move(handlerToUse)), options(std::move(optionsToUse))
{
    listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd < 0)
        return; // port() stays 0
    // A fixed port stays usable right after an earlier server on it has gone.
    const int yes = 1;
    ::setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    auto address = loopback(options.port);
    socklen_t length = sizeof(address);
    // getsockname reads back the port the system chose when options.port is 0. If a step fails, no
    // thread starts and the destructor closes the socket.
    if (::bind(listenFd, (sockaddr*)&address, sizeof(address)) != 0 || ::listen(listenFd, 16) != 0 ||
        ::getsockname(listenFd, (sockaddr*)&address, &length) != 0)
        return;
    listenPort = ntohs(address.sin_port);
    // Started last, once the socket and port that other code reads are in place.
    thread = std::thread([this] { serve(); });
}

LoopbackServer::~LoopbackServer()
{
    {
        // Set under stopLock so that hold() cannot test the flag, miss the notification and then
        // sleep its full time.
        const std::lock_guard<std::mutex> guard(stopLock);
        stopping = true;
    }
    stopSignal.notify_all();
    // Joined before the listening socket is closed, since serve() still polls it. A running
    // handler has to return first.
    if (thread.joinable())
        thread.join();
    if (listenFd >= 0)
        ::close(listenFd);
}

std::string LoopbackServer::baseUrl() const
{
    return "http://127.0.0.1:" + std::to_string(listenPort);
}

std::vector<LoopbackServer::Request> LoopbackServer::requests() const
{
    const std::lock_guard<std::mutex> guard(lock);
    return received;
}

std::string LoopbackServer::answer(int status, const std::string& body)
{
    // The length is in bytes: answer(404, "no") announces 2. "Connection: close" matches serve(),
    // which closes after each answer.
    return "HTTP/1.1 " + std::to_string(status) +
           " Status\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
           body;
}

int LoopbackServer::closedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto address = loopback(0);
    socklen_t length = sizeof(address);
    ::bind(fd, (sockaddr*)&address, sizeof(address));
    ::getsockname(fd, (sockaddr*)&address, &length);
    ::close(fd);
    // The socket was bound but never put into listening and is closed by now, so a connection to
    // this port is refused.
    return ntohs(address.sin_port);
}

void LoopbackServer::serve()
{
    while (!stopping)
    {
        pollfd entry{listenFd, POLLIN, 0};
        // The short time-out brings the loop back to the stopping flag when no client comes.
        if (::poll(&entry, 1, 20) <= 0)
            continue;
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // A client that stops reading must not hold the server for long.
        const timeval sendTimeout{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof(sendTimeout));

        Connection connection(fd, *this);
        Request request;
        // Refused and incomplete requests are neither recorded nor passed to the handler.
        if (readRequest(connection, request))
        {
            {
                const std::lock_guard<std::mutex> guard(lock);
                // Recorded before the handler runs, so a client that has its answer can already
                // find the request in requests(). The lock is released first, which lets the
                // handler call requests() too.
                received.push_back(request);
            }
            handler(request, connection);
        }
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
}

bool LoopbackServer::receive(int fd, std::string& data)
{
    char buffer[16384];
    if (!waitReadable(fd, options.readTimeoutMs, stopping))
        return false;
    const auto count = ::recv(fd, buffer, sizeof(buffer), 0);
    if (count <= 0)
        return false;
    data.append(buffer, (size_t)count);
    return true;
}

bool LoopbackServer::readRequest(Connection& connection, Request& request)
{
    const auto refuse = [&](int status, const std::string& reason)
    {
        // Returns false in both cases, so serve() closes the connection without calling the
        // handler.
        if (options.refuse)
            options.refuse(status, reason, connection);
        else
            connection.write(answer(status));
        return false;
    };

    std::string data;
    size_t headerEnd = std::string::npos;
    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos)
    {
        // Checked before each read, so the head may pass the limit by up to one buffer before it
        // is refused.
        if (data.size() > maxHeadBytes)
            return refuse(431, "request head too large");
        if (!receive(connection.fd, data))
            return false;
    }

    const auto lineEnd = data.find("\r\n");
    const auto requestLine = data.substr(0, lineEnd);
    const auto firstSpace = requestLine.find(' ');
    const auto lastSpace = requestLine.rfind(' ');
    // "GET /a HTTP/1.1" has its spaces at 3 and 6, giving the target "/a". With a single space, as
    // in "GET /a", both searches find the same one and the line is refused.
    if (firstSpace == std::string::npos || lastSpace == firstSpace ||
        requestLine.substr(lastSpace + 1) != "HTTP/1.1")
        return refuse(400, "malformed request line");
    request.method = requestLine.substr(0, firstSpace);
    request.target = requestLine.substr(firstSpace + 1, lastSpace - firstSpace - 1);
    // Without headers the blank line directly follows the request line, both positions are equal,
    // and the length computed here would wrap below zero.
    request.headers = lineEnd < headerEnd ? data.substr(lineEnd + 2, headerEnd - lineEnd - 2) : std::string();

    if (!request.header("Transfer-Encoding").empty())
        return refuse(501, "chunked request bodies are not supported");
    const auto lengthText = request.header("Content-Length");
    size_t length = 0;
    if (!lengthText.empty())
    {
        // The whole text must be a number that fits: "12x" stops early, and "-1" or an overflowing
        // value sets an error.
        const auto parsed = std::from_chars(lengthText.data(), lengthText.data() + lengthText.size(), length);
        if (parsed.ec != std::errc() || parsed.ptr != lengthText.data() + lengthText.size())
            return refuse(400, "malformed Content-Length");
    }
    // Refused before the rest of the body is read.
    if (length > maxBodyBytes)
        return refuse(413, "request body too large");

    // The read that completed the head may already have brought part of the body.
    request.body = data.substr(headerEnd + 4);
    // curl asks before sending a larger body and otherwise waits a second for this interim answer.
    if (lower(request.header("Expect")) == "100-continue" && request.body.size() < length)
        connection.write("HTTP/1.1 100 Continue\r\n\r\n");
    // The read time-out applies to each piece, not to the whole body.
    while (request.body.size() < length)
        if (!receive(connection.fd, request.body))
            return false;
    // Cuts off anything sent beyond the announced length; without Content-Length the body is
    // empty.
    request.body.resize(length);
    return true;
}

} // namespace velto::test
