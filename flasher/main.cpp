// tolvane-flasher: writes an ESP32 board's flash through the chip's ROM
// serial loader, with esptool's command line for what the installer runs.

#include <csignal>
#include <string_view>
#include <vector>

#include "command_line.hpp"
#include "exit_status.hpp"
#include "flash_operations.hpp"
#include "output_lines.hpp"
#include "platform/unix/standard_streams.hpp"
#include "stop_signals.hpp"

namespace {

constexpr int kUsageError = static_cast<int>(FlasherExit::bad_arguments);

}  // namespace

int main(int argc, char** argv) {
    // Before the port is opened, so it never becomes standard output; and
    // output nobody reads (the installer gone) never stops a write to the
    // flash halfway.
    open_closed_standard_streams();
    ignore_broken_pipes();
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    auto invocation = parse_command_line(args);
    if (!invocation) {
        complain("tolvane-flasher: " + invocation.error() + " (see --help)");
        return kUsageError;
    }
    switch (invocation.value().action) {
    case Action::help:
        std::fputs(usage_text().c_str(), stdout);
        return 0;
    case Action::version:
        say("tolvane-flasher " TOLVANE_FLASHER_VERSION);
        return 0;
    case Action::erase_flash:
    case Action::write_flash:
        break;
    }

    install_stop_handlers();
    say("tolvane-flasher " TOLVANE_FLASHER_VERSION);
    const RunOutcome<> run = invocation.value().action == Action::erase_flash ? run_erase_flash(invocation.value())
                                                                             : run_write_flash(invocation.value());
    // By now the port is closed: the run owned it.
    const int signal_number = stop_signal();
    if (signal_number != 0) {
        complain(std::string("Stopped by ") + (signal_number == SIGINT ? "SIGINT" : "SIGTERM") +
                 "; the port is closed and the flash may be incomplete.");
    } else if (!run) {
        complain("Error: " + run.error());
    }
    return exit_status(run, signal_number);
}
