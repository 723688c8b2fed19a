#pragma once

#include <cstddef>

/** Counts heap allocations made on threads that have declared themselves the audio thread.
    The test binary replaces the global operator new and delete (and, without a sanitizer, the C
    allocation functions) to do so. */
namespace AllocationCounter
{
/** Marks the calling thread as the audio thread for the object's lifetime. */
struct ScopedAudioThread
{
    ScopedAudioThread() noexcept;
    ~ScopedAudioThread();
};

/** Allocations counted on audio threads since the program started. */
long count() noexcept;

/** True if the C allocation functions (malloc and the others) are counted as well. */
bool countsCAllocations() noexcept;
} // namespace AllocationCounter
