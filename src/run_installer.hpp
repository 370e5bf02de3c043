#pragma once

#include <functional>

#include "shell/window_shell.hpp"

// The installer from start to end: builds the window shell, installs the
// command dispatcher and hands the main thread to the shell until the
// program ends. `watch`, when given, sees the shell before it runs, so a
// program around the installer can subscribe to what the shell reports
// (the benchmark takes the first paint); the shipped program gives none.
[[noreturn]] void run_installer(const std::function<void(WindowShell&)>& watch);
