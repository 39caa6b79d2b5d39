#pragma once

#include <cstddef>

namespace velto::test
{

// While armed on the calling thread, every heap allocation or free made by that thread is counted.
struct AllocationGuard
{
    AllocationGuard();
    ~AllocationGuard();
    size_t allocations() const;
    size_t frees() const;
};

} // namespace velto::test
