#include "platform/serial_libserialport.hpp"

#include <libserialport.h>

#include <string>
#include <utility>

#include "platform/unix/tty_port.hpp"

namespace {

// libserialport keeps the text of its last failure per thread; it must be
// read right after the failing call.
std::string describe(sp_return result) {
    switch (result) {
        case SP_ERR_ARG: return "invalid argument";
        case SP_ERR_MEM: return "out of memory";
        case SP_ERR_SUPP: return "not supported on this system";
        case SP_ERR_FAIL: {
            char* message = sp_last_error_message();
            std::string text = message ? message : "unknown failure";
            sp_free_error_message(message);
            return text;
        }
        default: return "unknown failure";
    }
}

std::optional<std::string> optional_text(const char* text) {
    if (text == nullptr) return std::nullopt;
    return std::string(text);
}

PortTransport transport_of(sp_port* port) {
    switch (sp_get_port_transport(port)) {
        case SP_TRANSPORT_USB: return PortTransport::Usb;
        case SP_TRANSPORT_BLUETOOTH: return PortTransport::Bluetooth;
        // libserialport cannot tell a PCI port from any other native one.
        default: return PortTransport::Unknown;
    }
}

// The board as the light test drives it: a raw tty held for exclusive use.
class TtySerialPort final : public SerialPort {
public:
    explicit TtySerialPort(TtyPort port) : port_(std::move(port)) {}

    Outcome<> set_rts(bool asserted) override { return port_.set_rts(asserted); }
    Outcome<> set_dtr(bool asserted) override { return port_.set_dtr(asserted); }

    Outcome<> write_all(std::span<const std::uint8_t> bytes) override { return port_.write_now(bytes); }

private:
    TtyPort port_;
};

}  // namespace

Outcome<std::vector<PortEntry>> LibSerialPorts::list() {
    sp_port** ports = nullptr;
    const sp_return listed = sp_list_ports(&ports);
    if (listed != SP_OK) return fail(describe(listed));

    std::vector<PortEntry> entries;
    for (sp_port** p = ports; *p; ++p) {
        PortEntry entry;
        entry.name = sp_get_port_name(*p);
        entry.transport = transport_of(*p);
        if (entry.transport == PortTransport::Usb) {
            entry.manufacturer = optional_text(sp_get_port_usb_manufacturer(*p));
            entry.product = optional_text(sp_get_port_usb_product(*p));
            entry.serial_number = optional_text(sp_get_port_usb_serial(*p));
            int vid = 0, pid = 0;
            if (sp_get_port_usb_vid_pid(*p, &vid, &pid) == SP_OK) {
                entry.vendor_id = static_cast<std::uint16_t>(vid);
                entry.product_id = static_cast<std::uint16_t>(pid);
            }
            int bus = 0, address = 0;
            if (sp_get_port_usb_bus_address(*p, &bus, &address) == SP_OK) entry.usb_address = UsbAddress{bus, address};
        }
        entries.push_back(std::move(entry));
    }
    sp_free_port_list(ports);
    return entries;
}

Outcome<std::unique_ptr<SerialPort>> LibSerialPorts::open(const std::string& path, const SerialSettings& settings) {
    // Only what the board speaks: 8N1 without flow control, and writes that
    // never wait (a stuck port fails at once rather than hanging the caller).
    if (settings.data_bits != 8 || settings.parity != Parity::None || settings.stop_bits != 1 ||
        settings.flow_control != FlowControl::None || settings.write_timeout.count() != 0) {
        Failure unsupported = fail("unsupported serial settings");
        unsupported.port_problem = PortOpenProblem::other;
        return unsupported;
    }
    auto opened = TtyPort::open(path, settings.baud_rate);
    if (!opened) return std::move(opened).failure();
    return std::unique_ptr<SerialPort>(std::make_unique<TtySerialPort>(std::move(opened).value()));
}
