#pragma once

#include "serial_ports.hpp"

// The machine's serial ports: listed through libserialport, which reads
// their USB strings; opened as raw ttys held for exclusive use (TtyPort).
class LibSerialPorts final : public SerialPorts {
public:
    Outcome<std::vector<PortEntry>> list() override;
    Outcome<std::unique_ptr<SerialPort>> open(const std::string& path, const SerialSettings& settings) override;
};
