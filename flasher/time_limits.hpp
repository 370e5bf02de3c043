#pragma once

#include <chrono>

// How long the flasher waits for the ROM's answer to work that grows with
// the bytes: erasing, writing what a block inflates to, reading back for
// the digest. A megabyte here is 10^6 bytes, which leaves a little more
// time than 2^20 would.
inline constexpr std::chrono::milliseconds kMinimumTimeLimit{3000};
inline constexpr double kEraseSecondsPerMb = 30;
inline constexpr double kWriteSecondsPerMb = 40;
inline constexpr double kDigestSecondsPerMb = 8;
inline constexpr double kBytesPerMb = 1e6;

// The limit for `bytes` of work at `seconds_per_mb`, never below the minimum.
std::chrono::milliseconds scaled_limit(double seconds_per_mb, double bytes);

// Tests in which the board falls silent mid-write set this to a number of
// milliseconds, so that they do not wait out the real limit three times
// over. It caps only the wait for a data block's answer, the one such a
// board leaves unanswered, and it can only shorten it: anything but a
// positive whole number is ignored, and a larger number changes nothing.
inline constexpr const char* kTestBlockLimitVariable = "TOLVANE_FLASHER_TEST_BLOCK_LIMIT_MS";

// The wait for the answer to a data block that inflates to `bytes`;
// `test_setting` is the variable's value, or null when it is unset.
std::chrono::milliseconds block_limit(double bytes, const char* test_setting);

// The same with the test setting read from the environment.
std::chrono::milliseconds block_limit(double bytes);

// The flasher stub takes a block only once it has written the one before,
// erasing what that one covers first where it is not blank: so the wait for
// a block's answer (or for FLASH_DEFL_END's, after the last) comes from what
// the block before inflates to, at the erase and write rates together.
std::chrono::milliseconds stub_block_limit(double bytes_before);
