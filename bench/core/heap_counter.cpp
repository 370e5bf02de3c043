#include "heap_counter.hpp"

#include <atomic>
#include <cerrno>

// glibc's own allocator under its internal names; documented as the way to
// wrap malloc while still using it.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* pointer);
}

namespace {

// Plain atomics with no constructors: malloc runs before any static
// initialisation does.
std::atomic<bool> counting{false};
std::atomic<std::size_t> counted_bytes{0};
std::atomic<std::size_t> counted_allocations{0};
std::atomic<std::size_t> counted_large{0};
std::atomic<std::size_t> large_threshold{0};

void note(std::size_t size) {
    if (!counting.load(std::memory_order_relaxed)) return;
    counted_bytes.fetch_add(size, std::memory_order_relaxed);
    counted_allocations.fetch_add(1, std::memory_order_relaxed);
    if (size >= large_threshold.load(std::memory_order_relaxed))
        counted_large.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

void heap_count_start(std::size_t threshold) {
    counted_bytes = 0;
    counted_allocations = 0;
    counted_large = 0;
    large_threshold = threshold;
    counting = true;
}

HeapTally heap_count_stop() {
    counting = false;
    return {counted_bytes.load(), counted_allocations.load(), counted_large.load()};
}

extern "C" {

void* malloc(std::size_t size) {
    note(size);
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) {
    note(count * size);
    return __libc_calloc(count, size);
}

void* realloc(void* pointer, std::size_t size) {
    note(size);
    return __libc_realloc(pointer, size);
}

void free(void* pointer) { __libc_free(pointer); }

void* memalign(std::size_t alignment, std::size_t size) {
    note(size);
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
    note(size);
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    note(size);
    void* pointer = __libc_memalign(alignment, size);
    if (pointer == nullptr && size != 0) return ENOMEM;
    *out = pointer;
    return 0;
}

}  // extern "C"
