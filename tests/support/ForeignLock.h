#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

namespace velto::test
{

// Holds a named inter-process lock (as juce::InterProcessLock names it) from another process, as a second
// host running the plug-in would, until destroyed. Record locks belong to a process, so a lock held in this
// process would not keep this process's own InterProcessLock out.
class ForeignLock
{
public:
    explicit ForeignLock(const juce::String& name);
    ~ForeignLock();

    ForeignLock(const ForeignLock&) = delete;
    ForeignLock& operator=(const ForeignLock&) = delete;

    // True once the other process holds the lock.
    bool isHeld() const noexcept { return held; }

private:
    pid_t pid = -1;
    bool held = false;
};

} // namespace velto::test
