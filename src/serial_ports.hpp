#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "outcome.hpp"
#include "platform/port_open_problem.hpp"

// The serial-port facility: what host code needs from the machine's serial
// ports. The shipped implementation lists them through libserialport and
// opens them as raw ttys (platform/serial_libserialport); tests use fakes.

enum class PortTransport { Usb, Pci, Bluetooth, Unknown };

// Where a USB device sits: its bus and the address the bus gave it. The
// address is new every time the device is plugged in, even into the same
// socket and under the same port name.
struct UsbAddress {
    int bus = 0;
    int address = 0;
    friend bool operator==(const UsbAddress&, const UsbAddress&) = default;
};

struct PortEntry {
    std::string name;  // device path
    PortTransport transport = PortTransport::Unknown;
    std::optional<std::string> manufacturer;   // USB only
    std::optional<std::string> product;        // USB only
    std::optional<std::string> serial_number;  // USB only
    std::uint16_t vendor_id = 0;               // USB only
    std::uint16_t product_id = 0;              // USB only
    std::optional<UsbAddress> usb_address;     // USB only, where the system tells
};

enum class Parity { None, Odd, Even };
enum class FlowControl { None, XonXoff, RtsCts };

struct SerialSettings {
    int baud_rate = 115200;
    int data_bits = 8;
    Parity parity = Parity::None;
    int stop_bits = 1;
    FlowControl flow_control = FlowControl::None;
    // Zero: a write goes through only if the port takes every byte at once;
    // otherwise it fails at once instead of waiting.
    std::chrono::milliseconds write_timeout{0};
};

// An open port, held for exclusive use; destroying it closes the port.
class SerialPort {
public:
    virtual ~SerialPort() = default;
    virtual Outcome<> set_rts(bool asserted) = 0;
    virtual Outcome<> set_dtr(bool asserted) = 0;
    virtual Outcome<> write_all(std::span<const std::uint8_t> bytes) = 0;
};

class SerialPorts {
public:
    virtual ~SerialPorts() = default;
    // Every serial port of the machine, in a stable order.
    virtual Outcome<std::vector<PortEntry>> list() = 0;
    // A failure says in its port_problem which kind of failure it was.
    virtual Outcome<std::unique_ptr<SerialPort>> open(const std::string& path, const SerialSettings& settings) = 0;
};
