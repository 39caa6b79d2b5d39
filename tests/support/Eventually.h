#pragma once

#include <chrono>
#include <thread>

namespace velto::test
{

// Waits, in small steps, until the condition holds or the bounded wait runs out; true when it held.
template <typename Predicate>
bool eventually(Predicate condition, std::chrono::milliseconds limit = std::chrono::milliseconds(10000))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace velto::test
