// An installer without its window, for the termination-signal tests: starts
// as the installer does (standard streams, SIGPIPE, the ending on
// signals), then runs one installation job over stand-in payloads and the
// recording esptool stand-in (tests/core/fake_esptool.hpp; FAKE_ESPTOOL_*
// pick the run that hangs), or over the machine itself. The test sends a
// signal once the job has reached a step.
//
//   signalled_job_runner STEP
//     staging  the first staged file is large, so the signal finds the job writing
//     search   the port listing never ends
//     erase | app | fs  the tool hangs in that run (the test's FAKE_ESPTOOL_FAIL)
//     machine  the machine's serial ports and the payloads the program
//              carries, its flasher among them (on the simulated board)

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "console.hpp"
#include "fake_esptool.hpp"
#include "fakes.hpp"
#include "host_services.hpp"
#include "install_job.hpp"
#include "machine_run_log.hpp"
#include "platform/port_rules.hpp"
#include "platform/unix/standard_streams.hpp"
#include "process_end.hpp"

int main(int argc, char** argv) {
    open_closed_standard_streams();
    ignore_broken_pipes();
    end_process_on_termination_signals();
    start_machine_run_log("Tolvane Installer", "1.0.0");
    const std::string step = argc > 1 ? argv[1] : "";

    const std::size_t firmware_size = step == "staging" ? std::size_t(256) << 20 : 1000;
    std::vector<std::string> contents = {std::string(firmware_size, 'f'), std::string(2000, 'l'), kFakeEsptool,
                                         std::string(300, 'b'), std::string(80, 'o'), std::string(30, 'p')};
    const char* names[] = {"firmware.bin", "littlefs.bin", "esptool", "bootloader.bin", "boot_app0.bin",
                           "partitions.bin"};
    std::vector<Payload> payloads;
    for (std::size_t i = 0; i < 6; ++i)
        payloads.push_back({names[i], std::as_bytes(std::span(contents[i].data(), contents[i].size()))});

    auto ports = std::make_shared<FakeSerialPorts>();
    ports->ports = {usb_port("/dev/ttyUSB0", "CP2102 USB to UART Bridge Controller")};
    if (step == "search") {
        ports->on_list = [] {
            print_line("listing the serial ports");
            for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
        };
    }

    HostServices services{ports, keep_linux_port, payloads, nullptr};
    // A short grace, so that a tool that ignores SIGTERM is seen to be
    // ended by SIGKILL within the test's patience.
    services.tool_limits.grace = std::chrono::milliseconds(300);
    if (step == "machine") services = machine_host_services();
    RecordingWindow window;
    const Outcome<> result = install_firmware_sync(window, services);
    print_line(result ? "job succeeded" : "job failed: " + result.error());
    // As the installer ends: a signal being handled finishes first.
    end_process(0);
}
