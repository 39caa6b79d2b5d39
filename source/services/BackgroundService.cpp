#include "services/BackgroundService.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace velto
{

ServiceWorker::ServiceWorker(const juce::String& name, std::function<void()> cancelRequest,
                             std::function<void()> tickToRun)
    : juce::Thread(name), cancel(std::move(cancelRequest)), tick(std::move(tickToRun))
{
}

ServiceWorker::~ServiceWorker()
{
    stop();
}

void ServiceWorker::start()
{
    startThread();
}

void ServiceWorker::wake()
{
    notify();
}

bool ServiceWorker::stopping() const
{
    return threadShouldExit();
}

void ServiceWorker::stop()
{
    if (stopped)
        return;
    stopped = true;

    // Stopping is signalled before the request is aborted, so the service sees why it ended and does not keep
    // the request's work for a retry.
    signalThreadShouldExit();
    if (cancel)
        cancel();
    notify();
    stopThread(-1);
}

void ServiceWorker::run()
{
    tick();
    while (!threadShouldExit())
    {
        wait(1000);
        if (threadShouldExit())
            break;
        tick();
    }
}

//==============================================================================
namespace serviceFiles
{

FileLock::FileLock(const juce::File& file)
{
    do
        fd = ::open(file.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    while (fd < 0 && errno == EINTR);

    if (fd < 0)
        return;

    int status = 0;
    do
        status = ::flock(fd, LOCK_EX | LOCK_NB);
    while (status != 0 && errno == EINTR);

    if (status == 0)
        result = Outcome::locked;
    else
        result = errno == EWOULDBLOCK ? Outcome::busy : Outcome::failed;
}

FileLock::~FileLock()
{
    if (fd < 0)
        return;
    if (result == Outcome::locked)
        ::flock(fd, LOCK_UN);
    ::close(fd);
}

bool readBounded(const juce::File& file, int64_t maxBytes, juce::String& text)
{
    juce::FileInputStream in(file);
    if (!in.openedOk())
        return false;

    // Read one byte past the limit, so a file that grew after any size check is still refused.
    juce::MemoryBlock bytes;
    if (in.readIntoMemoryBlock(bytes, (ssize_t)maxBytes + 1) > (size_t)maxBytes || in.getStatus().failed())
        return false;

    text = juce::String::fromUTF8((const char*)bytes.getData(), (int)bytes.getSize());
    return true;
}

bool writeXml(const juce::XmlElement& element, const juce::File& file)
{
    return element.writeTo(file); // JUCE writes a temporary file beside the target and then replaces it
}

bool isUuidHex(const juce::String& text)
{
    return text.length() == 32 && text.containsOnly("0123456789abcdefABCDEF") && !text.containsOnly("0");
}

juce::String newUuidHex()
{
    return juce::Uuid().toString();
}

} // namespace serviceFiles

} // namespace velto
