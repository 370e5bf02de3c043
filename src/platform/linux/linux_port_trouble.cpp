#include "platform/linux/linux_port_trouble.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string_view>

#include "platform/unix/owned_fd.hpp"
#include "platform/unix/tty_port.hpp"
#include "platform/unix/user_database.hpp"

namespace fs = std::filesystem;

namespace {

constexpr const char* kBridge = "CP210x (USB 10c4:ea60)";

// The first line of a small sysfs attribute; empty when it is missing.
std::string attribute(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// The entries of `directory`, as far as it can be read. /proc and sysfs
// change while they are read (a process ends, a device goes), so an entry
// that fails ends the listing early instead of throwing.
std::vector<fs::path> entries_of(const fs::path& directory) {
    std::vector<fs::path> entries;
    std::error_code error;
    for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error))
        entries.push_back(it->path());
    return entries;
}

// One CP210x on the bus, as sysfs shows it.
struct Bridge {
    std::string name;            // the USB device's name, such as 1-1.4
    std::string product;
    std::string tty;             // its port's name, when it has one
    std::string driver;          // bound to its first interface; empty when none
    fs::path node;               // /dev/bus/usb/BBB/DDD
};

std::optional<std::vector<Bridge>> bridges_on_bus(const fs::path& sysfs, const fs::path& dev) {
    const fs::path devices = sysfs / "bus" / "usb" / "devices";
    std::error_code error;
    if (!fs::is_directory(devices, error)) return std::nullopt;
    std::vector<Bridge> bridges;
    for (const fs::path& device : entries_of(devices)) {
        if (attribute(device / "idVendor") != "10c4" || attribute(device / "idProduct") != "ea60") continue;
        Bridge bridge;
        bridge.name = device.filename().string();
        bridge.product = attribute(device / "product");
        char node[16];
        std::snprintf(node, sizeof node, "%03d/%03d", std::atoi(attribute(device / "busnum").c_str()),
                      std::atoi(attribute(device / "devnum").c_str()));
        bridge.node = dev / "bus" / "usb" / node;
        // Its interfaces are the directories named after it with a colon;
        // a bound serial driver gives one a ttyUSBn child.
        std::vector<fs::path> interfaces;
        for (const fs::path& child : entries_of(device)) {
            if (child.filename().string().starts_with(bridge.name + ":")) interfaces.push_back(child);
        }
        std::sort(interfaces.begin(), interfaces.end());
        for (const fs::path& interface : interfaces) {
            if (bridge.driver.empty() && fs::is_symlink(interface / "driver", error))
                bridge.driver = fs::read_symlink(interface / "driver", error).filename().string();
            for (const fs::path& child : entries_of(interface)) {
                const std::string child_name = child.filename().string();
                if (bridge.tty.empty() && child_name.starts_with("tty") && child_name != "tty") bridge.tty = child_name;
            }
        }
        bridges.push_back(std::move(bridge));
    }
    std::sort(bridges.begin(), bridges.end(), [](const Bridge& a, const Bridge& b) { return a.name < b.name; });
    return bridges;
}

// The program the kernel's log names as having claimed the device: the
// line "usb 1-1: usbfs: interface 0 claimed by cp210x while 'brltty' sets
// config #1" is what brltty leaves. The log is readable by root only on
// many systems; then nothing is learnt from it.
std::string claimer_in_kernel_log(const fs::path& kernel_log, const std::string& device) {
    const OwnedFd log(::open(kernel_log.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!log) return {};
    std::string text;
    char buffer[8192];
    // /dev/kmsg gives one record per read and EAGAIN at the end; bounded,
    // since the ring is small but a file standing in for it need not be.
    while (text.size() < (4u << 20)) {
        const ssize_t got = ::read(log.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EPIPE) continue;  // a record overwritten while reading
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.back() != '\n') text += '\n';
    }
    const std::regex claim("usb " + std::regex_replace(device, std::regex(R"([.\-])"), R"(\$&)") +
                           R"(: usbfs: interface \d+ claimed by \S+ while '([^']+)')");
    std::string claimer;
    for (std::sregex_iterator it(text.begin(), text.end(), claim), end; it != end; ++it) claimer = (*it)[1];
    return claimer;
}

// The processes in /proc for which `keep` holds, by id.
template <typename Keep>
std::vector<Holder> processes_where(const fs::path& proc, Keep keep) {
    std::vector<Holder> found;
    for (const fs::path& process : entries_of(proc)) {
        const std::string pid = process.filename().string();
        if (pid.empty() || !std::all_of(pid.begin(), pid.end(), ::isdigit)) continue;
        const pid_t id = static_cast<pid_t>(std::stol(pid));
        if (keep(id, process)) found.push_back({id, attribute(process / "comm")});
    }
    std::sort(found.begin(), found.end(), [](const Holder& a, const Holder& b) { return a.pid < b.pid; });
    return found;
}

// Processes by command name, which /proc shows for every user's.
std::vector<Holder> processes_named(const fs::path& proc, const std::string& name) {
    return processes_where(proc, [&](pid_t, const fs::path& process) { return attribute(process / "comm") == name; });
}

// The installer as installed, and its staging directories (mkdtemp's
// "tolvane-installer-XXXXXX"), where the flashing tool it runs lies.
constexpr std::string_view kInstallerProgram = "tolvane-installer";
constexpr std::string_view kStagingPrefix = "tolvane-installer-";
constexpr const char* kOtherInstaller = "another Tolvane Installer window is using the board";
// No window is left to finish or close: its tool ends its run within its own
// time limits.
constexpr const char* kLeftoverTool =
    "a Tolvane Installer window that was closed left its flashing tool at work on the board. Wait a minute until it "
    "ends, then try again.";

// A process's executable as /proc names it: a file removed or replaced
// while it runs (an update of the installer) keeps its name, marked.
fs::path executable_of(const fs::path& process) {
    std::error_code error;
    std::string target = fs::read_symlink(process / "exe", error).string();
    if (error) return {};
    constexpr std::string_view deleted = " (deleted)";
    if (target.ends_with(deleted)) target.resize(target.size() - deleted.size());
    return target;
}

// Its parent's id from /proc/<pid>/stat, "pid (comm) state ppid ...": the
// command name may hold spaces and parentheses, so the fields are read after
// the last ')'. 0 when unknown.
pid_t parent_of(const fs::path& process) {
    std::ifstream in(process / "stat");
    std::string text;
    std::getline(in, text);
    const auto name_end = text.rfind(')');
    if (name_end == std::string::npos) return 0;
    std::istringstream fields(text.substr(name_end + 1));
    char state = 0;
    long parent = 0;
    fields >> state >> parent;
    return fields ? static_cast<pid_t>(parent) : 0;
}

bool is_installer(const fs::path& executable) { return executable.filename() == kInstallerProgram; }

Holder::Role role_of(pid_t pid, const fs::path& proc) {
    const fs::path process = proc / std::to_string(pid);
    const fs::path executable = executable_of(process);
    if (is_installer(executable)) return Holder::Role::installer;
    const pid_t parent = parent_of(process);
    // This installer's own tool would be no other window's.
    if (parent == ::getpid()) return Holder::Role::program;
    if (parent > 0 && is_installer(executable_of(proc / std::to_string(parent)))) return Holder::Role::installers_tool;
    // The installer runs its tool as its own child, so a staged tool with
    // another parent outlived the window that started it.
    if (executable.parent_path().filename().string().starts_with(kStagingPrefix)) return Holder::Role::leftover_tool;
    return Holder::Role::program;
}

std::string named(const Holder& holder) { return holder.name + " (process " + std::to_string(holder.pid) + ")"; }

// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& items) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) text += i + 1 == items.size() ? " and " : ", ";
        text += items[i];
    }
    return text;
}

// For the run log: every holder, and what it is to us.
std::string holders_text(const std::vector<Holder>& holders) {
    std::vector<std::string> items;
    for (const Holder& holder : holders) {
        std::string item = holder.name + " (process " + std::to_string(holder.pid);
        if (holder.role == Holder::Role::installer) item += ", another Tolvane Installer";
        if (holder.role == Holder::Role::installers_tool) item += ", the flashing tool of another Tolvane Installer";
        if (holder.role == Holder::Role::leftover_tool)
            item += ", the flashing tool of a Tolvane Installer that has ended";
        items.push_back(item + ")");
    }
    return listed(items);
}

// A port others hold, worded for what the person can do: their own other
// installer window is one to finish or close, not a program to hunt down.
PortDiagnosis port_held(const std::string& path, const std::vector<Holder>& holders) {
    std::vector<std::string> programs;
    bool installer = false;
    bool leftover = false;
    for (const Holder& holder : holders) {
        if (holder.role == Holder::Role::program)
            programs.push_back(named(holder));
        else if (holder.role == Holder::Role::leftover_tool)
            leftover = true;
        else
            installer = true;
    }
    const bool one = programs.size() == 1;
    const std::string hold = listed(programs) + (one ? " holds it" : " hold it");
    const std::string those = one ? "that program" : "those programs";
    std::string line = path + " is busy: ";
    if (leftover && !installer && programs.empty())
        line += kLeftoverTool;
    else if (!installer)
        line += hold + ". Close " + those + ", or wait until " + (one ? "it lets" : "they let") +
                " go of the port, and try again.";
    else if (programs.empty())
        line += std::string(kOtherInstaller) + ". Finish or close that window, then try again.";
    else
        line += std::string(kOtherInstaller) + ", and " + hold + " too. Finish or close that window and close " +
                those + ", then try again.";
    return PortDiagnosis{std::move(line), {path + " held by " + holders_text(holders)}};
}

constexpr const char* kWithoutBrltty =
    ". Unless a braille display is used, remove brltty (sudo apt remove brltty), then unplug the board and plug it "
    "in again";

std::string taken_by(const std::string& program, const std::string& process) {
    if (program == "brltty") return "brltty, the braille display program, took it" + process + kWithoutBrltty;
    return "the program " + program + " took it" + process + ". End that program, then unplug the board and plug it "
           "in again";
}

PortDiagnosis bridge_without_port(const Bridge& bridge, const LinuxPortTrouble::Places& places) {
    PortDiagnosis diagnosis;
    const std::vector<Holder> holders = holders_of(bridge.node, places.proc);
    const std::string claimer = claimer_in_kernel_log(places.kernel_log, bridge.name);
    diagnosis.facts.push_back("usb " + bridge.name + ": 10c4:ea60, no tty, driver " +
                              (bridge.driver.empty() ? "none" : bridge.driver) + ", " + bridge.node.string() +
                              " held by " + (holders.empty() ? "nobody this user can see" : holders_text(holders)) +
                              (claimer.empty() ? "" : ", claimed by " + claimer + " in the kernel's log"));
    std::string why;
    if (!holders.empty()) {
        why = taken_by(holders.front().name, " (process " + std::to_string(holders.front().pid) + ")");
    } else if (!claimer.empty()) {
        why = taken_by(claimer, "");
    } else if (const auto brltty = processes_named(places.proc, "brltty");
               !brltty.empty() && (bridge.driver.empty() || bridge.driver == "usbfs")) {
        // brltty runs as a user of its own, whose descriptors this user
        // cannot see; that it runs at all is what usually took the bridge.
        why = "brltty, the braille display program, is running (process " + std::to_string(brltty.front().pid) +
              ") and most likely took it" + kWithoutBrltty;
    } else if (bridge.driver == "usbfs") {
        why = "a program took it through usbfs (brltty does; sudo fuser -v " + bridge.node.string() +
              " names it). End that program, then unplug the board and plug it in again";
    } else if (!bridge.driver.empty() && bridge.driver != "cp210x") {
        why = "the driver " + bridge.driver + " is bound to it instead of cp210x";
    } else if (bridge.driver.empty()) {
        why = "no driver is bound to it; the kernel's cp210x module may be missing (sudo modprobe cp210x)";
    } else {
        why = "the cp210x driver is bound to it but made no port; unplug the board and plug it in again";
    }
    diagnosis.line = std::string("A ") + kBridge + " is on the USB bus but has no serial port: " + why + ".";
    return diagnosis;
}

std::optional<PortDiagnosis> board_missing(const LinuxPortTrouble::Places& places) {
    const auto bridges = bridges_on_bus(places.sysfs, places.dev);
    if (!bridges) return std::nullopt;  // no sysfs to look at
    if (bridges->empty())
        return PortDiagnosis{std::string("No ") + kBridge + " is on the USB bus. Check the cable and the "
                             "socket: a charge-only cable, which many are, shows nothing; use one that carries data.",
                             {"usb: no device 10c4:ea60 in " + (places.sysfs / "bus/usb/devices").string()}};
    for (const Bridge& bridge : *bridges) {
        if (bridge.tty.empty()) return bridge_without_port(bridge, places);
    }
    const Bridge& bridge = bridges->front();
    // Named as the search wants it: nothing on the bus explains the miss.
    if (bridge.product.find("CP210") != std::string::npos) return std::nullopt;
    return PortDiagnosis{std::string("A ") + kBridge + " is on the USB bus with the port /dev/" + bridge.tty +
                             ", but its product name \"" + bridge.product + "\" does not name a CP210x, so the " +
                             "installer passed it over.",
                         {"usb " + bridge.name + ": 10c4:ea60, tty " + bridge.tty + ", driver " + bridge.driver}};
}

bool session_has_group(gid_t gid) {
    if (::getegid() == gid) return true;
    const int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(count > 0 ? static_cast<std::size_t>(count) : 0);
    return count > 0 && ::getgroups(count, groups.data()) == count &&
           std::find(groups.begin(), groups.end(), gid) != groups.end();
}

// How the user stands to a port they may not open; it decides what they can
// do about it. A group joined in the user database reaches a session only
// when the session starts, so a person who was just added (usermod -aG) is
// still refused until they log in again.
enum class Standing { owner, in_group, joined_group_later, outside_group };

Standing standing_to(const struct stat& port, const std::optional<GroupEntry>& group) {
    if (port.st_uid == ::geteuid()) return Standing::owner;
    if (session_has_group(port.st_gid)) return Standing::in_group;
    const auto user = user_entry(::geteuid());
    if (!user) return Standing::outside_group;
    const bool listed =
        group && std::find(group->members.begin(), group->members.end(), user->name) != group->members.end();
    if (user->group == port.st_gid || listed) return Standing::joined_group_later;
    return Standing::outside_group;
}

constexpr const char* kUdevRule =
    "The installer's package has a udev rule that gives the person at the seat access to the board's port: install "
    "the package, then unplug the board and plug it in again";

// The line for a port the system says this user may not read and write
// (`refusal`, its error), worded for how the user stands to it.
PortDiagnosis may_not_open(const std::string& path, const struct stat& port, int refusal) {
    const auto entry = group_entry(port.st_gid);
    const std::string group = entry ? entry->name : std::to_string(port.st_gid);
    const Standing standing = standing_to(port, entry);
    std::string line = "You may not open " + path + ": ";
    const char* standing_fact = "";
    switch (standing) {
        case Standing::owner:
            line += "it is yours, but its permissions do not let you read and write it. Give yourself access (chmod "
                    "u+rw " + path + "), then try again.";
            standing_fact = "its owner";
            break;
        case Standing::in_group:
            line += "you are in its group " + group + ", but its permissions do not let that group read and write "
                    "it. " + kUdevRule + ".";
            standing_fact = "in its group in this session";
            break;
        case Standing::joined_group_later:
            line += "you are a member of its group " + group + ", but this login session started before you were "
                    "added and does not have that group yet. Log out and log in again (or restart the computer), "
                    "then try again.";
            standing_fact = "a member of its group in the user database, not in this session";
            break;
        case Standing::outside_group:
            line += "it belongs to the group " + group + ", which you are not in. " + kUdevRule + " (or join " + group +
                    " and log in again).";
            standing_fact = "not in its group";
            break;
    }
    char mode[8];
    std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(port.st_mode & 0777));
    return PortDiagnosis{std::move(line),
                         {path + ": owner " + std::to_string(port.st_uid) + ", group " + group + ", mode " + mode,
                          path + ": not readable and writable for user " + std::to_string(::geteuid()) + " (" +
                              std::strerror(refusal) + "), " + standing_fact}};
}

}  // namespace

std::vector<Holder> holders_of(const fs::path& path, const fs::path& proc) {
    struct stat target {};
    if (::stat(path.c_str(), &target) != 0) return {};
    const bool device = S_ISCHR(target.st_mode) || S_ISBLK(target.st_mode);
    const pid_t own = ::getpid();
    std::vector<Holder> holders = processes_where(proc, [&](pid_t pid, const fs::path& process) {
        if (pid == own) return false;
        // Another user's process, or one that just ended, shows no entries.
        for (const fs::path& fd : entries_of(process / "fd")) {
            struct stat opened {};
            if (::stat(fd.c_str(), &opened) != 0) continue;
            // A device may have several nodes, each with an owner and mode of
            // its own: the device number and the kind of file name the device.
            if (device ? opened.st_rdev == target.st_rdev && (opened.st_mode & S_IFMT) == (target.st_mode & S_IFMT)
                       : opened.st_dev == target.st_dev && opened.st_ino == target.st_ino)
                return true;
        }
        return false;
    });
    for (Holder& holder : holders) holder.role = role_of(holder.pid, proc);
    return holders;
}

std::optional<PortDiagnosis> LinuxPortTrouble::why_no_board() { return board_missing(places_); }

std::optional<PortDiagnosis> LinuxPortTrouble::why_not_opened(const std::string& path, PortOpenProblem problem,
                                                              const std::string&) {
    struct stat port {};
    if (::stat(path.c_str(), &port) != 0) return board_missing(places_);  // gone since the search
    // Only a refused open is about permission, and only the system can say
    // whether the user may open the port: an ACL (udev's uaccess, on most
    // desktops) grants what the owner, group and mode alone do not.
    if (problem == PortOpenProblem::not_permitted) {
        const int refusal = ::faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) == 0 ? 0 : errno;
        if (refusal == EACCES || refusal == EPERM) return may_not_open(path, port, refusal);
    }
    const std::vector<Holder> holders = holders_of(path, places_.proc);
    if (!holders.empty()) return port_held(path, holders);
    if (problem == PortOpenProblem::busy)
        return PortDiagnosis{path + " is busy: another program holds it, one this user may not see (sudo fuser -v " +
                                 path + " names it). Close it and try again.",
                             {path + " held, by no process this user can see"}};
    return std::nullopt;
}
