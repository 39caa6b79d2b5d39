#include "LoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>

namespace velto::test
{

namespace
{

std::string lower(std::string text)
{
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
        const int ready = ::poll(&entry, 1, 20);
        if (ready > 0)
            return true;
        if (ready < 0 || std::chrono::steady_clock::now() >= deadline)
            return false;
    }
    return false;
}

sockaddr_in loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons((uint16_t)port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

} // namespace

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
            auto value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            return value;
        }
        start = end + 2;
    }
    return {};
}

bool LoopbackServer::Connection::write(const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size() && !stop)
    {
        const auto count = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (count <= 0)
            return false;
        sent += (size_t)count;
    }
    return sent == bytes.size();
}

bool LoopbackServer::Connection::waitForClose(int timeoutMs)
{
    char scratch[256];
    while (waitReadable(fd, timeoutMs, stop))
        if (::recv(fd, scratch, sizeof(scratch), 0) <= 0)
            return true;
    return false;
}

LoopbackServer::LoopbackServer(Handler handlerToUse) : handler(std::move(handlerToUse))
{
    listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto address = loopback(0);
    socklen_t length = sizeof(address);
    if (listenFd < 0 || ::bind(listenFd, (sockaddr*)&address, sizeof(address)) != 0 ||
        ::listen(listenFd, 8) != 0 || ::getsockname(listenFd, (sockaddr*)&address, &length) != 0)
        return; // port() stays 0
    listenPort = ntohs(address.sin_port);
    thread = std::thread([this] { serve(); });
}

LoopbackServer::~LoopbackServer()
{
    stopping = true;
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
    return ntohs(address.sin_port);
}

void LoopbackServer::serve()
{
    while (!stopping)
    {
        pollfd entry{listenFd, POLLIN, 0};
        if (::poll(&entry, 1, 20) <= 0)
            continue;
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;

        Request request;
        if (readRequest(fd, request))
        {
            {
                const std::lock_guard<std::mutex> guard(lock);
                received.push_back(request);
            }
            Connection connection(fd, stopping);
            handler(request, connection);
        }
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
}

bool LoopbackServer::readRequest(int fd, Request& request)
{
    std::string data;
    char buffer[4096];
    size_t headerEnd = std::string::npos;
    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos)
    {
        if (!waitReadable(fd, 5000, stopping))
            return false;
        const auto count = ::recv(fd, buffer, sizeof(buffer), 0);
        if (count <= 0)
            return false;
        data.append(buffer, (size_t)count);
    }

    const auto lineEnd = data.find("\r\n");
    const auto requestLine = data.substr(0, lineEnd);
    const auto firstSpace = requestLine.find(' ');
    const auto secondSpace = requestLine.find(' ', firstSpace + 1);
    request.method = requestLine.substr(0, firstSpace);
    request.target = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    request.headers = lineEnd < headerEnd ? data.substr(lineEnd + 2, headerEnd - lineEnd - 2) : std::string();
    request.body = data.substr(headerEnd + 4);

    const auto lengthText = request.header("Content-Length");
    const size_t length = lengthText.empty() ? 0 : std::stoul(lengthText);

    // curl asks before sending a larger body and otherwise waits a second for this interim answer.
    if (lower(request.header("Expect")) == "100-continue" && request.body.size() < length)
    {
        Connection connection(fd, stopping);
        connection.write("HTTP/1.1 100 Continue\r\n\r\n");
    }

    while (request.body.size() < length)
    {
        if (!waitReadable(fd, 5000, stopping))
            return false;
        const auto count = ::recv(fd, buffer, sizeof(buffer), 0);
        if (count <= 0)
            return false;
        request.body.append(buffer, (size_t)count);
    }
    return true;
}

} // namespace velto::test
