#pragma once

#include "serial_ports.hpp"

// The machine's serial ports through libserialport.
class LibSerialPorts final : public SerialPorts {
public:
    Outcome<std::vector<PortEntry>> list() override;
    Outcome<std::unique_ptr<SerialPort>> open(const std::string& path, const SerialSettings& settings) override;
};
