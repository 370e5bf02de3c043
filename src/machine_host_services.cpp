#include <thread>

#include "host_services.hpp"
#include "platform/port_rules.hpp"
#include "platform/serial_libserialport.hpp"

HostServices machine_host_services() {
    return HostServices{
        std::make_shared<LibSerialPorts>(),
        platform_port_rule,
        carried_payloads(),
        [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); },
    };
}
