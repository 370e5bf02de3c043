#include "first_paint.hpp"

#include <cstdio>
#include <ctime>

void print_first_paint_line() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long ns = static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
    std::printf("first-paint %lld\n", ns);
    std::fflush(stdout);
}
