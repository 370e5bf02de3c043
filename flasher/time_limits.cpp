#include "time_limits.hpp"

#include <algorithm>
#include <cstdlib>

#include "whole_number_setting.hpp"

namespace {

// The test setting as milliseconds, or 0 when it names none. More than 12
// digits is far beyond any limit: it would shorten nothing.
long long test_limit_ms(const char* setting) { return whole_number_setting(setting, 12).value_or(0); }

}  // namespace

std::chrono::milliseconds scaled_limit(double seconds_per_mb, double bytes) {
    const auto scaled = std::chrono::milliseconds(static_cast<long long>(seconds_per_mb * bytes / kBytesPerMb * 1000));
    return std::max<std::chrono::milliseconds>(kMinimumTimeLimit, scaled);
}

std::chrono::milliseconds block_limit(double bytes, const char* test_setting) {
    const auto limit = scaled_limit(kWriteSecondsPerMb, bytes);
    if (const long long shorter = test_limit_ms(test_setting); shorter > 0) {
        return std::min(limit, std::chrono::milliseconds(shorter));
    }
    return limit;
}

std::chrono::milliseconds stub_block_limit(double bytes_before) {
    return block_limit(bytes_before * (kWriteSecondsPerMb + kEraseSecondsPerMb) / kWriteSecondsPerMb);
}

std::chrono::milliseconds block_limit(double bytes) {
    return block_limit(bytes, std::getenv(kTestBlockLimitVariable));
}
