#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

namespace velto::test
{

// Holds a lock from another process, as a second host running the plug-in would, until destroyed. Locks
// belong to a process (records) or to an open file (flock), so a lock taken in this process would not keep
// this process's own locking out.
class ForeignLock
{
public:
    // The named inter-process lock, as juce::InterProcessLock names and takes it (a record lock).
    explicit ForeignLock(const juce::String& name);
    // An exclusive flock on `file` (made if missing), as the background services lock their settings.
    explicit ForeignLock(const juce::File& file);
    ~ForeignLock();

    ForeignLock(const ForeignLock&) = delete;
    ForeignLock& operator=(const ForeignLock&) = delete;

    // True once the other process holds the lock.
    bool isHeld() const noexcept { return held; }

private:
    void hold(const std::string& path, bool recordLock);

    pid_t pid = -1;
    bool held = false;
};

} // namespace velto::test
