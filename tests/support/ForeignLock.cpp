/*
 * Forks a child that takes the lock and then sleeps, while the parent waits on a pipe for one byte
 * telling whether it worked. Both constructors lead to hold() and differ in the path and the kind
 * of lock. The wait has no time limit, so a lock already held elsewhere blocks the constructor.
 * Killing the child in the destructor releases the lock, as the kernel drops it with the process.
 */
#include "ForeignLock.h"

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velto::test
{

ForeignLock::ForeignLock(const juce::String& name)
{
    // The file juce::InterProcessLock locks on this platform.
    const juce::File folder =
        juce::File("/var/tmp").isDirectory() ? juce::File("/var/tmp") : juce::File("/tmp");
    hold(folder.getChildFile(name).getFullPathName().toStdString(), true);
}

ForeignLock::ForeignLock(const juce::File& file)
{
    hold(file.getFullPathName().toStdString(), false);
}

void ForeignLock::hold(const std::string& path, bool recordLock)
{
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return;
    pid = ::fork();
    if (pid == 0)
    {
        // Only calls that are safe after forking a threaded process.
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
        bool locked = fd >= 0;
        if (locked && recordLock)
        {
            // Zero start and length cover the whole file.
            struct flock range = {};
            range.l_type = F_WRLCK;
            range.l_whence = SEEK_SET;
            locked = ::fcntl(fd, F_SETLKW, &range) == 0;
        }
        else if (locked)
        {
            locked = ::flock(fd, LOCK_EX) == 0;
        }
        const char reply = locked ? 1 : 0;
        [[maybe_unused]] const auto written = ::write(ready[1], &reply, 1);
        // The child must stay here: returning would run the rest of the test a second time.
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char locked = 0;
    // The parent's write end is closed by now, so a child that dies early gives end of file
    // instead of an endless wait.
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
