#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "port_trouble.hpp"

// The board's port trouble as Linux shows it: the USB devices and their
// driver bindings in sysfs, who holds a device in /proc, the kernel's log,
// whether the system lets the user open the port (ACLs included), and the
// user's standing to its owner and group.
class LinuxPortTrouble final : public PortTrouble {
public:
    // Where each part of the system is read; tests point them at fakes.
    struct Places {
        std::filesystem::path sysfs = "/sys";
        std::filesystem::path proc = "/proc";
        std::filesystem::path dev = "/dev";
        std::filesystem::path kernel_log = "/dev/kmsg";
    };

    LinuxPortTrouble() = default;
    explicit LinuxPortTrouble(Places places) : places_(std::move(places)) {}

    std::optional<PortDiagnosis> why_no_board() override;
    std::optional<PortDiagnosis> why_not_opened(const std::string& path, PortOpenProblem problem,
                                                const std::string& failure) override;

private:
    Places places_;
};

// A process that has a file open.
struct Holder {
    // Whether it is another Tolvane Installer, or a flashing tool one staged
    // or started: the person's own other window, not a program to close. A
    // staged tool whose installer is gone (its window was closed mid-job,
    // and the tool finishes its run by itself) is only to be waited for.
    enum class Role { program, installer, installers_tool, leftover_tool };

    pid_t pid;
    std::string name;  // its command name
    Role role = Role::program;
};

// The processes but this one that hold the device or file at `path` open,
// as far as /proc (at `proc`) lets this user see; for a device, through any
// of its nodes (same device number and kind), else the same file. Each
// with its role, as far as its executable shows it.
std::vector<Holder> holders_of(const std::filesystem::path& path, const std::filesystem::path& proc);
