#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

// The start-up benchmark's yardstick, shared by the installer's benchmark
// build and the bare window it is measured against, so both report the same
// moment the same way.
//
// A user script watches for the page's first contentful paint and then posts
// `first_paint_request` to the "tolvane" script message handler; whoever
// receives it calls print_first_paint_line().

// The request the script posts: a host command call as the pages send them.
inline constexpr std::string_view first_paint_command = "bench_first_paint";
inline constexpr std::string_view first_paint_request =
    R"({"kind":"invoke","name":"bench_first_paint","args":{}})";

// Adds the watching script to every page the manager's web view loads.
void add_first_paint_script(WebKitUserContentManager* manager);

// Prints "first-paint <ns>" with the CLOCK_MONOTONIC time in nanoseconds,
// and flushes, so a driver reading the pipe sees it at once.
void print_first_paint_line();
