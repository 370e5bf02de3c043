#include "flashing.hpp"

#include <iostream>

#include "console.hpp"
#include "platform/esptool_commands.hpp"
#include "platform/installer_logic.hpp"
#include "platform/process.hpp"

namespace {

// How one tool run ended, before each runner puts it in its own words.
struct ToolEnd {
    enum class Kind { NotStarted, WaitFailed, Signalled, Exited } kind;
    std::string description;  // the system's, for NotStarted and WaitFailed
    int code = 0;             // for Exited
};

ToolEnd run_tool(const Command& command) {
    // The tool writes straight to our standard output: what we printed before
    // must be out first.
    std::cout.flush();
    auto child = ChildProcess::start(command);
    if (!child) return {ToolEnd::Kind::NotStarted, child.error()};
    auto status = child.value().wait();
    if (!status) return {ToolEnd::Kind::WaitFailed, status.error()};
    if (!status.value().code) return {ToolEnd::Kind::Signalled, {}};
    return {ToolEnd::Kind::Exited, {}, *status.value().code};
}

}  // namespace

Outcome<> erase_firmware_from_board(const std::string& port) {
    const ToolEnd end = run_tool(esptool_erase_command(port));
    switch (end.kind) {
        case ToolEnd::Kind::NotStarted: return fail("Couldn't erase the board's flash memory, " + end.description);
        case ToolEnd::Kind::WaitFailed: return fail("The erasing proccess didn't start");
        case ToolEnd::Kind::Signalled: return fail("The erasing proccess didn't exit successfully");
        case ToolEnd::Kind::Exited:
            if (end.code != 0) return fail("The erasing proccess didn't exit successfully");
            return {};
    }
    return {};
}

Outcome<> flash_firmware_to_board(const std::string& port) {
    const ToolEnd end = run_tool(InstallerLogic::get_esptool_firmware_flash_cmd(port));
    switch (end.kind) {
        case ToolEnd::Kind::NotStarted:
            print_line("Error while starting the flashing process: " + end.description);
            return fail("Flashing proccess didn't start successfully");
        case ToolEnd::Kind::WaitFailed:
            print_line("Error starting the Flashing proccess: " + end.description);
            return fail("Flashing proccess didn't start successfully");
        case ToolEnd::Kind::Signalled:
            print_line("Couldn't get the status code from the process");
            return fail("Flashing proccess didn't exit successfully");
        case ToolEnd::Kind::Exited:
            if (end.code != 0) {
                print_line("Got status code from flashing process but it wasn't 0: " + std::to_string(end.code));
                return fail("Flashing proccess didn't exit successfully");
            }
            return {};
    }
    return {};
}

Outcome<> flash_filesystem_to_board(const std::string& port) {
    const ToolEnd end = run_tool(InstallerLogic::get_esptool_fs_flash_cmd(port));
    switch (end.kind) {
        case ToolEnd::Kind::NotStarted:
            print_line("Error while starting the flashing filesystem process: " + end.description);
            return fail("Flashing filesystem proccess didn't start successfully");
        case ToolEnd::Kind::WaitFailed:
            print_line("Error starting the Flashing filesystem proccess: " + end.description);
            return fail("Flashing filesystem proccess didn't start successfully");
        case ToolEnd::Kind::Signalled:
        case ToolEnd::Kind::Exited:
            if (end.kind == ToolEnd::Kind::Exited && end.code == 0) return {};
            return fail("Flashing filesystem proccess didn't exit successfully");
    }
    return {};
}
