#pragma once

#include <cstdio>
#include <string>

// Output a person follows as it happens: each line on standard output is
// flushed at once, so it keeps its place among the installer's own lines;
// the one line saying why a run failed goes to standard error. A write that
// fails (nobody reads any more) is dropped: the flashing goes on.
inline void say(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Part of a line, such as the dots of "Connecting....".
inline void say_part(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

inline void complain(const std::string& line) {
    std::fputs(line.c_str(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}
