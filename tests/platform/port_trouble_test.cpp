// Why the board's port is missing or cannot be opened, read from a fake
// sysfs tree and kernel log, real processes holding a device, and a real
// port with another owner's permissions or an ACL, opened by a child that
// gave root up.

#include "platform/linux/linux_port_trouble.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <cstring>
#include <fstream>
#include <functional>

#include "forked.hpp"
#include "platform/unix/tty_port.hpp"
#include "program_run.hpp"
#include "pty.hpp"
#include "temp_tree.hpp"
#include "platform/unix/owned_fd.hpp"
#include "unprivileged_child.hpp"

namespace {

namespace fs = std::filesystem;

// A process named `name` that holds a file or device open until the test
// ends; `open` runs in it and returns false when it could not.
class HoldingProcess {
public:
    HoldingProcess(const char* name, const std::function<bool()>& open) {
        int ready[2];
        if (::pipe(ready) != 0) throw std::runtime_error("pipe failed");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_NAME, name);
            const char held = open() ? 'y' : 'n';
            (void)!::write(ready[1], &held, 1);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char held = 'n';
        (void)!::read(ready[0], &held, 1);
        ::close(ready[0]);
        if (held != 'y') throw std::runtime_error(std::string(name) + " could not open what it should hold");
    }
    ~HoldingProcess() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// A sysfs tree with the USB devices a test puts on the bus, a /dev beside it
// and a kernel log.
struct FakeMachine {
    TempTree tree;
    fs::path sys = tree.path() / "sys";
    fs::path devices = sys / "bus/usb/devices";
    fs::path dev = tree.path() / "dev";
    fs::path kernel_log = tree.path() / "kmsg";

    FakeMachine() {
        fs::create_directories(devices);
        put_device("usb1", "1d6b", "0002", "xHCI Host Controller", 1, 1);  // every bus has its root hub
    }

    fs::path put_device(const std::string& name, const char* vendor, const char* product_id, const char* product,
                        int bus, int number) {
        const fs::path device = devices / name;
        for (auto [file, value] : {std::pair<const char*, std::string>{"idVendor", vendor},
                                   {"idProduct", product_id}, {"product", product},
                                   {"busnum", std::to_string(bus)}, {"devnum", std::to_string(number)}}) {
            tree.write(fs::relative(device / file, tree.path()).string(), value + "\n");
        }
        return device;
    }

    // The board's bridge as device 1-1, number 5 on bus 1, with its one
    // interface bound to `driver` (none when empty) and a port when `tty`.
    void put_bridge(const std::string& driver, const char* tty = nullptr,
                    const char* product = "CP2102 USB to UART Bridge Controller") {
        const fs::path interface = put_device("1-1", "10c4", "ea60", product, 1, 5) / "1-1:1.0";
        fs::create_directories(interface);
        if (!driver.empty()) {
            fs::create_directories(sys / "bus/usb/drivers" / driver);
            fs::create_symlink(sys / "bus/usb/drivers" / driver, interface / "driver");
        }
        if (tty) fs::create_directories(interface / tty / "tty" / tty);
        fs::create_directories(dev / "bus/usb/001");
        std::ofstream(dev / "bus/usb/001/005") << "";
    }

    LinuxPortTrouble trouble() const { return LinuxPortTrouble({sys, "/proc", dev, kernel_log}); }
};

std::string line_of(const std::optional<PortDiagnosis>& diagnosis) { return diagnosis ? diagnosis->line : "(none)"; }

const std::string kNoBridge =
    "No CP210x (USB 10c4:ea60) is on the USB bus. Check the cable and the socket: a charge-only cable, which many "
    "are, shows nothing; use one that carries data.";
const std::string kWithoutPort = "A CP210x (USB 10c4:ea60) is on the USB bus but has no serial port: ";
const std::string kReplug = "then unplug the board and plug it in again.";

TEST(PortTrouble, NoBoardFoundSaysWhatTheBusShows) {
    {
        FakeMachine machine;
        EXPECT_EQ(line_of(machine.trouble().why_no_board()), kNoBridge) << "a charge-only cable";
    }
    {
        FakeMachine machine;
        machine.put_bridge("usbfs");
        HoldingProcess brltty("brltty", [&] { return ::open((machine.dev / "bus/usb/001/005").c_str(), O_RDONLY) >= 0; });
        const auto diagnosis = machine.trouble().why_no_board();
        EXPECT_EQ(line_of(diagnosis), kWithoutPort + "brltty, the braille display program, took it (process " +
                                          std::to_string(brltty.pid()) +
                                          "). Unless a braille display is used, remove brltty (sudo apt remove "
                                          "brltty), " + kReplug);
        ASSERT_TRUE(diagnosis);
        EXPECT_EQ(diagnosis->facts, std::vector<std::string>{"usb 1-1: 10c4:ea60, no tty, driver usbfs, " +
                                                             (machine.dev / "bus/usb/001/005").string() +
                                                             " held by brltty (process " +
                                                             std::to_string(brltty.pid()) + ")"});
    }
    {
        FakeMachine machine;
        machine.put_bridge("usbfs");
        HoldingProcess other("flashrom", [&] { return ::open((machine.dev / "bus/usb/001/005").c_str(), O_RDONLY) >= 0; });
        EXPECT_EQ(line_of(machine.trouble().why_no_board()),
                  kWithoutPort + "the program flashrom took it (process " + std::to_string(other.pid()) +
                      "). End that program, " + kReplug);
    }
    {
        // brltty runs as a user of its own, whose descriptors a desktop
        // user cannot see; that it runs is enough to name it.
        FakeMachine machine;
        machine.put_bridge("usbfs");
        HoldingProcess brltty("brltty", [] { return true; });
        EXPECT_EQ(line_of(machine.trouble().why_no_board()),
                  kWithoutPort + "brltty, the braille display program, is running (process " +
                      std::to_string(brltty.pid()) + ") and most likely took it. Unless a braille display is used, "
                      "remove brltty (sudo apt remove brltty), " + kReplug);
    }
    {
        // brltty has let go again, but the kernel's log remembers; a device
        // whose name only starts like the board's is another device.
        FakeMachine machine;
        machine.put_bridge("");
        machine.tree.write("kmsg",
                           "6,1201,5000,-;usb 1-10: usbfs: interface 0 claimed by cp210x while 'fwupd' sets config #1\n"
                           "6,1202,5001,-;usb 1-1: usbfs: interface 0 claimed by cp210x while 'brltty' sets config #1\n"
                           "6,1203,5002,-;cp210x ttyUSB0: cp210x converter now disconnected from ttyUSB0\n");
        EXPECT_EQ(line_of(machine.trouble().why_no_board()),
                  kWithoutPort + "brltty, the braille display program, took it. Unless a braille display is used, "
                                 "remove brltty (sudo apt remove brltty), " + kReplug);
    }
    struct Case {
        const char* driver;
        const char* tty;
        const char* product;
        std::string line;
    };
    for (const Case& c :
         {Case{"usbfs", nullptr, "CP2102", kWithoutPort + "a program took it through usbfs (brltty does; sudo fuser -v "
                                                           "DEV/bus/usb/001/005 names it). End that program, " + kReplug},
          Case{"ftdi_sio", nullptr, "CP2102", kWithoutPort + "the driver ftdi_sio is bound to it instead of cp210x."},
          Case{"", nullptr, "CP2102", kWithoutPort + "no driver is bound to it; the kernel's cp210x module may be "
                                                     "missing (sudo modprobe cp210x)."},
          Case{"cp210x", "ttyUSB0", "USB Serial",
               "A CP210x (USB 10c4:ea60) is on the USB bus with the port /dev/ttyUSB0, but its product name \"USB "
               "Serial\" does not name a CP210x, so the installer passed it over."},
          Case{"cp210x", "ttyUSB0", "CP2102 USB to UART Bridge Controller", "(none)"}}) {
        FakeMachine machine;
        machine.put_bridge(c.driver, c.tty, c.product);
        std::string line = c.line;
        if (const auto at = line.find("DEV/"); at != std::string::npos) line.replace(at, 3, machine.dev.string());
        EXPECT_EQ(line_of(machine.trouble().why_no_board()), line) << c.driver;
    }
    {
        FakeMachine machine;
        EXPECT_FALSE(LinuxPortTrouble({machine.tree.path() / "no sysfs", "/proc", machine.dev, machine.kernel_log})
                         .why_no_board())
            << "nothing to say without a sysfs";
    }
}

TEST(PortTrouble, APortThatCannotBeOpenedSaysWhy) {
    FakeMachine machine;
    Pty port;
    {
        // Kept open until the holder is killed.
        HoldingProcess modem_manager("ModemManager",
                                     [&] { return (new Outcome<TtyPort>(TtyPort::open(port.path, 115200)))->ok(); });
        auto opened = TtyPort::open(port.path, 115200);
        ASSERT_FALSE(opened.ok());
        const PortOpenProblem problem = opened.failure().port_problem;
        EXPECT_EQ(problem, PortOpenProblem::busy);
        EXPECT_EQ(line_of(machine.trouble().why_not_opened(port.path, problem, opened.error())),
                  port.path + " is busy: ModemManager (process " + std::to_string(modem_manager.pid()) +
                      ") holds it. Close that program, or wait until it lets go of the port, and try again.");
    }
    EXPECT_EQ(line_of(machine.trouble().why_not_opened(port.path, PortOpenProblem::busy, "")),
              port.path + " is busy: another program holds it, one this user may not see (sudo fuser -v " +
                  port.path + " names it). Close it and try again.");
    EXPECT_EQ(line_of(machine.trouble().why_not_opened(port.path, PortOpenProblem::other, "Input/output error")),
              "(none)")
        << "nothing known to say";
    EXPECT_EQ(line_of(machine.trouble().why_not_opened(port.path + "-gone", PortOpenProblem::missing,
                                                       "No such file or directory")),
              kNoBridge)
        << "a port gone since the search is a board gone from the bus";
}

// A program started from a copy of `program` at `executable` (the file
// name is what /proc shows of it), with `port` open as its descriptor 3
// unless `port` is empty; `arguments` follow its name. It runs in a session
// of its own whose first process has ended, so its parent is not the test:
// as a tool is whose installer started it, or a program the desktop did.
// Ready once the test sees `ready_holders` processes holding `watched`.
class ProgramCopy {
public:
    ProgramCopy(const fs::path& program, const fs::path& executable, const std::vector<std::string>& arguments,
                const std::string& port) {
        fs::create_directories(executable.parent_path());
        fs::copy_file(program, executable, fs::copy_options::overwrite_existing);
        fs::permissions(executable, fs::perms::owner_all);
        int pid_pipe[2];
        if (::pipe(pid_pipe) != 0) throw std::runtime_error("pipe failed");
        const pid_t first = ::fork();
        if (first == 0) {
            ::setsid();
            const pid_t started = ::fork();
            if (started == 0) {
                if (!port.empty()) {
                    const int fd = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
                    if (fd < 0 || ::dup2(fd, 3) < 0) ::_exit(120);
                }
                std::vector<char*> argv{const_cast<char*>(executable.c_str())};
                for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
                argv.push_back(nullptr);
                ::execv(executable.c_str(), argv.data());
                ::_exit(121);
            }
            (void)!::write(pid_pipe[1], &started, sizeof started);
            ::_exit(0);
        }
        ::close(pid_pipe[1]);
        pid_t started = -1;
        (void)!::read(pid_pipe[0], &started, sizeof started);
        ::close(pid_pipe[0]);
        ::waitpid(first, nullptr, 0);
        if (started <= 0) throw std::runtime_error("could not start " + executable.string());
        group_ = first;
    }
    ~ProgramCopy() { ::kill(-group_, SIGKILL); }  // reaped by init: the test is not their parent
    ProgramCopy(const ProgramCopy&) = delete;
    ProgramCopy& operator=(const ProgramCopy&) = delete;

private:
    pid_t group_ = -1;  // the session's one group, named after the process that made it
};

// Waits until `count` processes hold `path`: a started program opens it in
// its own time.
std::vector<Holder> wait_for_holders(const std::string& path, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::vector<Holder> holders = holders_of(path, "/proc");
    while (holders.size() < count && std::chrono::steady_clock::now() < deadline) {
        ::usleep(10'000);
        holders = holders_of(path, "/proc");
    }
    return holders;
}

// Who holds a busy port decides what the person is told to do: programs
// to close, named as a list with its verb agreeing; or their own other
// installer window to finish or close, whether that installer holds the
// port itself (the light test) or its flashing tool does, told by where the
// tool lies (a staging directory) or by who started it.
TEST(PortTrouble, ABusyPortNamesItsHoldersOrTheOtherInstallerWindow) {
    const std::string other_window =
        " is busy: another Tolvane Installer window is using the board. Finish or close that window, then try again.";
    struct Row {
        const char* what;
        std::vector<const char*> programs;  // forked holders, by name
        const char* copy_of;                // a program copied to `copy_at` and started from there, if any
        const char* copy_at;
        std::vector<std::string> copy_arguments;
        bool copy_holds;       // the copy opens the port itself
        std::size_t holders;   // that hold the port once all are up
        std::string expected;  // after the port's path; "{0}", "{1}" ... are the forked holders
    };
    const std::vector<Row> rows = {
        {"one program", {"ModemManager"}, nullptr, nullptr, {}, false, 1,
         " is busy: {0} holds it. Close that program, or wait until it lets go of the port, and try again."},
        {"two programs", {"ModemManager", "minicom"}, nullptr, nullptr, {}, false, 2,
         " is busy: {0} and {1} hold it. Close those programs, or wait until they let go of the port, and try "
         "again."},
        {"three programs", {"ModemManager", "minicom", "screen"}, nullptr, nullptr, {}, false, 3,
         " is busy: {0}, {1} and {2} hold it. Close those programs, or wait until they let go of the port, and try "
         "again."},
        {"another installer (its light test)", {}, "/bin/sleep", "bin/tolvane-installer", {"1000"}, true, 1,
         other_window},
        // Started by this test, not by an installer: as a tool is left when
        // its window was closed mid-job.
        {"a staged tool whose installer has ended", {}, "/bin/sleep", "tmp/tolvane-installer-Ab12Cd/esptool", {"1000"},
         true, 1,
         " is busy: a Tolvane Installer window that was closed left its flashing tool at work on the board. Wait a "
         "minute until it ends, then try again."},
        {"a tool another installer started", {}, "/bin/sh", "bin/tolvane-installer",
         {"-c", "/bin/sleep 1000 3<>\"$0\" & wait", "PORT"}, false, 1, other_window},
        {"another installer's tool and a program", {"ModemManager"}, "/bin/sh", "bin/tolvane-installer",
         {"-c", "/bin/sleep 1000 3<>\"$0\" & wait", "PORT"}, false, 2,
         " is busy: another Tolvane Installer window is using the board, and {0} holds it too. Finish or close that "
         "window and close that program, then try again."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        FakeMachine machine;
        Pty port;
        std::vector<std::unique_ptr<HoldingProcess>> programs;
        for (const char* name : row.programs)
            programs.push_back(std::make_unique<HoldingProcess>(
                name, [&] { return ::open(port.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK) >= 0; }));
        std::unique_ptr<ProgramCopy> copy;
        if (row.copy_of) {
            std::vector<std::string> arguments = row.copy_arguments;
            for (std::string& argument : arguments)
                if (argument == "PORT") argument = port.path;
            copy = std::make_unique<ProgramCopy>(row.copy_of, machine.tree.path() / row.copy_at, arguments,
                                                 row.copy_holds ? port.path : "");
        }
        ASSERT_EQ(wait_for_holders(port.path, row.holders).size(), row.holders);
        // The forked holders in the order of their ids, as the line lists them.
        std::vector<pid_t> ids;
        for (const auto& program : programs) ids.push_back(program->pid());
        std::vector<std::string> names(row.programs.begin(), row.programs.end());
        std::vector<std::size_t> order(ids.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return ids[a] < ids[b]; });
        std::string expected = port.path + row.expected;
        for (std::size_t i = 0; i < order.size(); ++i) {
            const std::string mark = "{" + std::to_string(i) + "}";
            expected.replace(expected.find(mark), mark.size(),
                             names[order[i]] + " (process " + std::to_string(ids[order[i]]) + ")");
        }
        EXPECT_EQ(line_of(machine.trouble().why_not_opened(port.path, PortOpenProblem::busy, "")), expected);
    }
}

// A node of the pty's device in the machine's folder, as udev makes
// /dev/ttyUSB0, of root and the dialout group at 0660: another path to the
// same port, with an owner and mode of its own. Reachable by every user.
fs::path port_node(const FakeMachine& machine, const Pty& port) {
    struct stat device {};
    if (::stat(port.path.c_str(), &device) != 0) throw std::runtime_error("no pty to make a node of");
    const fs::path node = machine.tree.path() / "ttyUSB0";
    if (::mknod(node.c_str(), S_IFCHR | 0660, device.st_rdev) != 0 ||
        ::chown(node.c_str(), 0, group_id("dialout")) != 0 || ::chmod(node.c_str(), 0660) != 0 ||
        ::chmod(machine.tree.path().c_str(), 0755) != 0)
        throw std::runtime_error(std::string("could not make the port's node: ") + std::strerror(errno));
    return node;
}

// Whoever holds the device is its holder, through whichever of its nodes:
// a node's owner and mode are its own, not the device's.
TEST(PortTrouble, AHolderIsFoundThroughAnyNodeOfTheDevice) {
    FakeMachine machine;
    Pty port;
    const fs::path node = port_node(machine, port);
    HoldingProcess screen("screen", [&] { return (new Outcome<TtyPort>(TtyPort::open(port.path, 115200)))->ok(); });
    const std::vector<Holder> holders = holders_of(node, "/proc");
    ASSERT_EQ(holders.size(), 1u) << "through " << node << ", held through " << port.path;
    EXPECT_EQ(holders[0].pid, screen.pid());
    EXPECT_EQ(holders[0].name, "screen");
}

// On a desktop the person at the seat may open the port through an ACL
// (udev's uaccess), whatever its group and mode say. Another program of
// theirs holding it makes it busy, and the line must say so, however the
// failure was reported: by the installer's own open, or by the flasher's
// exit status, which carries no text. devpts keeps no ACLs, so the ACL is
// on a node of the pty's device; a pty opened through a node outside devpts
// refuses the open itself, so the failure is the one the flasher reports.
TEST(PortTrouble, APortTheUserMayOpenThroughAnAclIsBusyWhileTheirOtherProgramHoldsIt) {
    FakeMachine machine;
    Pty port;
    const fs::path node = port_node(machine, port);
    const ProgramRun acl = run_program({"/usr/bin/setfacl", "-m", "u:nobody:rw", node.string()});
    ASSERT_EQ(acl.exit_code, 0) << acl.err << " (setfacl is in Debian's acl package)";
    const LinuxPortTrouble trouble = machine.trouble();
    const auto seen_by_nobody = [&](PortOpenProblem problem, const std::string& failure) {
        return text_from_child([&] {
            if (!become_nobody({})) return std::string("(could not become nobody)");
            if (::access(node.c_str(), R_OK | W_OK) != 0)
                return std::string("(the ACL does not let nobody open the port: ") + std::strerror(errno) + ")";
            LinuxPortTrouble copy = trouble;
            return line_of(copy.why_not_opened(node, problem, failure));
        });
    };
    {
        // Opened while still root, then nobody's: a program of the same user.
        HoldingProcess minicom("minicom", [&] {
            return (new Outcome<TtyPort>(TtyPort::open(port.path, 115200)))->ok() && become_nobody({});
        });
        const std::string busy = node.string() + " is busy: minicom (process " + std::to_string(minicom.pid()) +
                                 ") holds it. Close that program, or wait until it lets go of the port, and try again.";
        EXPECT_EQ(seen_by_nobody(PortOpenProblem::busy, ""), busy) << "as the flasher reports it";
        EXPECT_EQ(seen_by_nobody(PortOpenProblem::busy, "Device or resource busy"), busy);
    }
    // Refused a moment before the ACL was added (udev's rules run after the
    // device appears): nothing stands in the way any more.
    EXPECT_EQ(seen_by_nobody(PortOpenProblem::not_permitted, "Permission denied"), "(none)");
}

// The person's relation to the port's owner and group decides what they can
// do about a refused open. Each row's port is opened by nobody with the
// row's session groups; "listed" lays a group file over /etc/group (in the
// child's own mount namespace) that lists nobody in dialout, as usermod -aG
// does, which takes effect only at the next login.
TEST(PortTrouble, APortTheUserMayNotOpenIsWordedForTheirPlaceInItsGroup) {
    struct Case {
        const char* relation;
        bool owned;                        // the port is nobody's; else root's
        const char* group;                 // the port's group
        mode_t mode;
        std::vector<const char*> session;  // nobody's groups in this session, its group first; none: nogroup
        bool listed;
        std::string line;                  // PORT stands for the port's path
    };
    const std::string kUdevRule = " The installer's package has a udev rule that gives the person at the seat access "
                                  "to the board's port: install the package, then unplug the board and plug it in "
                                  "again.";
    const std::string kLogInAgain = ", but this login session started before you were added and does not have that "
                                    "group yet. Log out and log in again (or restart the computer), then try again.";
    const Case cases[] = {
        {"the owner", true, "dialout", 0066, {}, false,
         "You may not open PORT: it is yours, but its permissions do not let you read and write it. Give yourself "
         "access (chmod u+rw PORT), then try again."},
        {"in its group", false, "dialout", 0606, {"nogroup", "dialout"}, false,
         "You may not open PORT: you are in its group dialout, but its permissions do not let that group read and "
         "write it." + kUdevRule},
        {"listed in its group, not yet in this session", false, "dialout", 0660, {}, true,
         "You may not open PORT: you are a member of its group dialout" + kLogInAgain},
        {"its group is the user's own, not yet in this session", false, "nogroup", 0660, {"dialout"}, false,
         "You may not open PORT: you are a member of its group nogroup" + kLogInAgain},
    };
    FakeMachine machine;
    std::string groups;
    {
        std::ifstream in("/etc/group");
        for (std::string entry; std::getline(in, entry);) {
            if (entry.starts_with("dialout:")) entry += entry.ends_with(":") ? "nobody" : ",nobody";
            groups += entry + "\n";
        }
    }
    const fs::path listing = machine.tree.write("group", groups);
    for (const Case& c : cases) {
        Pty port;
        ASSERT_EQ(::chown(port.path.c_str(), c.owned ? nobody_user().uid : 0, group_id(c.group)), 0);
        ASSERT_EQ(::chmod(port.path.c_str(), c.mode), 0);
        std::vector<gid_t> session;
        for (const char* name : c.session) session.push_back(group_id(name));
        const LinuxPortTrouble trouble = machine.trouble();
        const std::string lines = text_from_child([&] {
            if (c.listed && (!use_private_mounts() ||
                             ::mount(listing.c_str(), "/etc/group", nullptr, MS_BIND, nullptr) != 0))
                return std::string("(could not lay the group file over /etc/group: ") + std::strerror(errno) + ")";
            if (!become_nobody(session)) return std::string("(could not become nobody)");
            auto opened = TtyPort::open(port.path, 115200);
            if (opened.ok()) return std::string("(opened)");
            const PortOpenProblem problem = opened.failure().port_problem;
            if (problem != PortOpenProblem::not_permitted) return "(not refused: " + opened.error() + ")";
            LinuxPortTrouble copy = trouble;
            return line_of(copy.why_not_opened(port.path, problem, opened.error())) + "\n" +
                   line_of(copy.why_not_opened(port.path, problem, ""));
        });
        std::string line = c.line;
        for (std::size_t at; (at = line.find("PORT")) != std::string::npos;) line.replace(at, 4, port.path);
        EXPECT_EQ(lines, line + "\n" + line) << c.relation;
    }
}

// Root opens any port; the user at the seat is played by a child that gave
// root up, against a port of root and the dialout group.
TEST(PortTrouble, APortTheUserMayNotOpenNamesItsGroupAndTheUdevRule) {
    FakeMachine machine;
    Pty port;
    const group* dialout = ::getgrnam("dialout");
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_TRUE(dialout && nobody);
    ASSERT_EQ(::chown(port.path.c_str(), 0, dialout->gr_gid), 0);
    ASSERT_EQ(::chmod(port.path.c_str(), 0660), 0);
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const LinuxPortTrouble trouble = machine.trouble();
    const ChildEnd end = run_forked([&] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) return 2;
        auto opened = TtyPort::open(port.path, 115200);
        if (opened.ok()) return 3;
        const PortOpenProblem problem = opened.failure().port_problem;
        if (problem != PortOpenProblem::not_permitted) return 4;
        LinuxPortTrouble copy = trouble;
        const std::string line = line_of(copy.why_not_opened(port.path, problem, opened.error()));
        (void)!::write(report[1], line.data(), line.size());
        return 0;
    });
    ::close(report[1]);
    std::string line;
    char buffer[1024];
    for (ssize_t got; (got = ::read(report[0], buffer, sizeof buffer)) > 0;) line.append(buffer, got);
    ::close(report[0]);
    ASSERT_TRUE(end.exited && end.code == 0) << end.code;
    EXPECT_EQ(line, "You may not open " + port.path +
                        ": it belongs to the group dialout, which you are not in. The installer's package has a udev "
                        "rule that gives the person at the seat access to the board's port: install the package, "
                        "then unplug the board and plug it in again (or join dialout and log in again).");
}

}  // namespace
