#include "local_time.hpp"

#include <time.h>

#include <chrono>

LocalTime local_time_now() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    LocalTime local;
    local.milliseconds =
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    ::localtime_r(&seconds, &local.fields);
    return local;
}
