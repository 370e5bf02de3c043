#include <thread>

#include "host_services.hpp"
#include "platform/port_rules.hpp"
#include "platform/serial_libserialport.hpp"

HostServices machine_host_services() {
    HostServices services{
        std::make_shared<LibSerialPorts>(),
        platform_port_rule,
        carried_payloads(),
        [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); },
    };
    services.stand_in_images = carried_images_are_stand_ins();
    return services;
}
