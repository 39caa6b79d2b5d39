#include "ForeignLock.h"

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velto::test
{

ForeignLock::ForeignLock(const juce::String& name)
{
    // The file juce::InterProcessLock locks on this platform.
    const juce::File folder =
        juce::File("/var/tmp").isDirectory() ? juce::File("/var/tmp") : juce::File("/tmp");
    const auto path = folder.getChildFile(name).getFullPathName().toStdString();

    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return;
    pid = ::fork();
    if (pid == 0)
    {
        // Only calls that are safe after forking a threaded process.
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
        struct flock range = {};
        range.l_type = F_WRLCK;
        range.l_whence = SEEK_SET;
        const char locked = (fd >= 0 && ::fcntl(fd, F_SETLKW, &range) == 0) ? 1 : 0;
        [[maybe_unused]] const auto written = ::write(ready[1], &locked, 1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char locked = 0;
    held = pid > 0 && ::read(ready[0], &locked, 1) == 1 && locked == 1;
    ::close(ready[0]);
}

ForeignLock::~ForeignLock()
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

} // namespace velto::test
