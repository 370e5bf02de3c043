#include <thread>

#include "host_services.hpp"
#include "page_pace.hpp"
#include "platform/port_rules.hpp"
#if defined(__linux__)
#include "platform/linux/linux_port_trouble.hpp"
#endif
#include "platform/serial_libserialport.hpp"

HostServices machine_host_services() {
    HostServices services{
        std::make_shared<LibSerialPorts>(),
        platform_port_rule,
        carried_payloads(),
        [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); },
    };
    services.stand_in_images = carried_images_are_stand_ins();
    services.page_pace_percent = page_pace_percent();
#if defined(__linux__)
    services.port_trouble = std::make_shared<LinuxPortTrouble>();
#endif
    return services;
}
