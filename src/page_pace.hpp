#pragma once

// The pages pace themselves: the progress bar's step, the reboot page's
// wait and the delay before the error page. Tests that do not look at that
// pacing set this variable to a whole number of percent, 1 to 100, so the
// pages use that share of each shipped wait and a scenario does not sit
// through twenty seconds of bar. It can only shorten: anything else is
// ignored and the shipped pace holds.
inline constexpr const char* kPagePaceVariable = "TOLVANE_TEST_PAGE_PACE_PERCENT";

// The share of the shipped waits the pages use when nothing shortens them.
inline constexpr int kShippedPagePace = 100;

// The pace `setting` names (the variable's value, or null when it is unset):
// a whole number from 1 to 100, else the shipped pace.
int page_pace_percent(const char* setting);

// The same with the setting read from the environment.
int page_pace_percent();
