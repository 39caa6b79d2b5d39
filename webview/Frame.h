#pragma once

// Framing shared by the plug-in and the velto-webview helper. Every frame is a 12-byte header (magic, JSON
// length, binary length; little-endian 32-bit) followed by a UTF-8 JSON object and raw bytes. Plain C++ so
// that both sides (JUCE and GTK) use the same code.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace velto::frame
{

constexpr std::uint32_t magic = 0x31575756; // "VWW1"
constexpr std::size_t headerSize = 12;
// The most JSON a frame from the helper may carry: the plug-in's reader refuses more, and with it the whole
// stream. The helper's frames are small JSON objects and never carry bytes; a page message of at most 1 MiB
// may grow sixfold once escaped, so the helper drops what would not fit.
constexpr std::uint32_t maxHelperJson = 4u << 20;

struct Frame
{
    std::string json;
    std::vector<std::uint8_t> binary;
};

inline void putU32(std::uint8_t* out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline std::uint32_t getU32(const std::uint8_t* in)
{
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(in[i]) << (8 * i);
    return value;
}

inline std::vector<std::uint8_t> encode(const std::string& json, const void* binary = nullptr,
                                        std::size_t binarySize = 0)
{
    std::vector<std::uint8_t> bytes(headerSize + json.size() + binarySize);
    putU32(bytes.data(), magic);
    putU32(bytes.data() + 4, static_cast<std::uint32_t>(json.size()));
    putU32(bytes.data() + 8, static_cast<std::uint32_t>(binarySize));
    std::memcpy(bytes.data() + headerSize, json.data(), json.size());
    if (binarySize > 0)
        std::memcpy(bytes.data() + headerSize + json.size(), binary, binarySize);
    return bytes;
}

// Collects bytes from a stream and cuts them into frames. A wrong magic number or a length over the limits is
// a violation, after which the reader accepts nothing more: the stream cannot be resynchronised.
class Reader
{
public:
    Reader(std::uint32_t maxJsonBytes, std::uint32_t maxBinaryBytes)
        : maxJson(maxJsonBytes), maxBinary(maxBinaryBytes)
    {
    }

    // Appends bytes and moves every completed frame to `out`; false once the stream has broken the framing.
    bool feed(const std::uint8_t* data, std::size_t size, std::vector<Frame>& out)
    {
        if (broken)
            return false;
        buffer.insert(buffer.end(), data, data + size);
        std::size_t offset = 0;
        while (buffer.size() - offset >= headerSize)
        {
            const auto* header = buffer.data() + offset;
            const auto jsonSize = getU32(header + 4);
            const auto binarySize = getU32(header + 8);
            if (getU32(header) != magic || jsonSize == 0 || jsonSize > maxJson || binarySize > maxBinary)
            {
                broken = true;
                buffer.clear();
                return false;
            }
            const std::size_t total = headerSize + jsonSize + binarySize;
            if (buffer.size() - offset < total)
                break;
            Frame frame;
            frame.json.assign(reinterpret_cast<const char*>(header + headerSize), jsonSize);
            frame.binary.assign(header + headerSize + jsonSize, header + total);
            out.push_back(std::move(frame));
            offset += total;
        }
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(offset));
        return true;
    }

private:
    std::uint32_t maxJson, maxBinary;
    std::vector<std::uint8_t> buffer;
    bool broken = false;
};

// Queue of encoded frames for a non-blocking descriptor; keeps whatever a short write left over.
class Writer
{
public:
    void push(std::vector<std::uint8_t> bytes)
    {
        if (!bytes.empty())
            queue.push_back(std::move(bytes));
    }

    bool pending() const { return !queue.empty(); }

    // Writes as much as the descriptor takes now; false on a fatal error (the peer is gone).
    bool flush(int fd)
    {
        while (!queue.empty())
        {
            auto& front = queue.front();
            const auto written = ::send(fd, front.data() + offset, front.size() - offset, MSG_NOSIGNAL);
            if (written < 0)
            {
                if (errno == EINTR)
                    continue;
                return errno == EAGAIN || errno == EWOULDBLOCK;
            }
            offset += static_cast<std::size_t>(written);
            if (offset == front.size())
            {
                queue.pop_front();
                offset = 0;
            }
        }
        return true;
    }

private:
    std::deque<std::vector<std::uint8_t>> queue;
    std::size_t offset = 0;
};

} // namespace velto::frame
