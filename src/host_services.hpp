#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "page_pace.hpp"
#include "payloads.hpp"
#include "port_trouble.hpp"
#include "serial_ports.hpp"
#include "tool_time_limits.hpp"

// Which entries of the serial-port list are worth looking at. On macOS every
// device is listed twice and only its callout twin ("/dev/cu...") is kept;
// Linux has no dial-in twins.
using PortNameRule = bool (*)(std::string_view port_name);

// What the host operations use of the machine. The program runs on the real
// one (machine_host_services); tests hand in fakes at these edges.
struct HostServices {
    std::shared_ptr<SerialPorts> ports;
    PortNameRule keep_port = nullptr;
    std::span<const Payload> payloads;
    std::function<void(std::chrono::milliseconds)> pause;
    ToolTimeLimits tool_limits{};
    // The payloads' images are development stand-ins: the job then refuses
    // to write them to a board unless TOLVANE_ALLOW_STANDIN_IMAGES=1.
    bool stand_in_images = false;
    // The share of their shipped waits the pages use (page_pace.hpp): 100
    // unless a test shortens them.
    int page_pace_percent = kShippedPagePace;
    // Says why the board is missing or its port cannot be opened; none
    // where the platform cannot tell.
    std::shared_ptr<PortTrouble> port_trouble = nullptr;
};

// libserialport, the platform's port rule, the carried payloads (and whether
// their images are stand-ins), a real thread pause, the tool's time limits
// and the pages' pace.
HostServices machine_host_services();
