#pragma once

#include <cstddef>

// Counts what the process takes from the heap between start and stop, on any
// thread: every malloc-family call (operator new reaches malloc) while
// counting is on. Linking heap_counter.cpp replaces the program's malloc, so
// only the benchmark program links it.
struct HeapTally {
    std::size_t bytes = 0;        // requested, summed
    std::size_t allocations = 0;
    std::size_t large = 0;        // allocations of at least the threshold
};

void heap_count_start(std::size_t large_threshold);
HeapTally heap_count_stop();
