#pragma once

#include <ctime>

// The wall clock in the user's time zone, to the millisecond, for the run
// log's time stamps and file names.
struct LocalTime {
    std::tm fields{};
    int milliseconds = 0;
};

LocalTime local_time_now();
