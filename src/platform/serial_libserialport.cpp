#include "platform/serial_libserialport.hpp"

#include <libserialport.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

#include <string>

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

sp_parity parity_of(Parity parity) {
    switch (parity) {
        case Parity::Odd: return SP_PARITY_ODD;
        case Parity::Even: return SP_PARITY_EVEN;
        default: return SP_PARITY_NONE;
    }
}

sp_flowcontrol flow_of(FlowControl flow) {
    switch (flow) {
        case FlowControl::XonXoff: return SP_FLOWCONTROL_XONXOFF;
        case FlowControl::RtsCts: return SP_FLOWCONTROL_RTSCTS;
        default: return SP_FLOWCONTROL_NONE;
    }
}

class LibSerialPort final : public SerialPort {
public:
    LibSerialPort(sp_port* port, std::chrono::milliseconds write_timeout)
        : port_(port), write_timeout_(write_timeout) {}
    LibSerialPort(const LibSerialPort&) = delete;
    LibSerialPort& operator=(const LibSerialPort&) = delete;
    ~LibSerialPort() override {
        sp_close(port_);
        sp_free_port(port_);
    }

    Outcome<> set_rts(bool asserted) override {
        return check(sp_set_rts(port_, asserted ? SP_RTS_ON : SP_RTS_OFF));
    }

    Outcome<> set_dtr(bool asserted) override {
        return check(sp_set_dtr(port_, asserted ? SP_DTR_ON : SP_DTR_OFF));
    }

    Outcome<> write_all(std::span<const std::uint8_t> bytes) override {
        while (!bytes.empty()) {
            // With no time-out, a write goes through only as far as the port
            // takes bytes at once; a port that takes nothing fails at once.
            const sp_return written =
                write_timeout_.count() == 0
                    ? sp_nonblocking_write(port_, bytes.data(), bytes.size())
                    : sp_blocking_write(port_, bytes.data(), bytes.size(),
                                        static_cast<unsigned>(write_timeout_.count()));
            if (written < 0) return fail(describe(written));
            if (written == 0) return fail("the port cannot take data at the moment");
            bytes = bytes.subspan(static_cast<std::size_t>(written));
        }
        return {};
    }

private:
    static Outcome<> check(sp_return result) {
        if (result != SP_OK) return fail(describe(result));
        return {};
    }

    sp_port* port_;
    std::chrono::milliseconds write_timeout_;
};

// Owns a port that is not yet handed out.
struct PortHandle {
    sp_port* port = nullptr;
    bool opened = false;
    ~PortHandle() {
        if (!port) return;
        if (opened) sp_close(port);
        sp_free_port(port);
    }
    sp_port* release() { return std::exchange(port, nullptr); }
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
        }
        entries.push_back(std::move(entry));
    }
    sp_free_port_list(ports);
    return entries;
}

Outcome<std::unique_ptr<SerialPort>> LibSerialPorts::open(const std::string& path, const SerialSettings& settings) {
    PortHandle handle;
    if (auto found = sp_get_port_by_name(path.c_str(), &handle.port); found != SP_OK) return fail(describe(found));
    if (auto opened = sp_open(handle.port, SP_MODE_READ_WRITE); opened != SP_OK) return fail(describe(opened));
    handle.opened = true;

    sp_return result = sp_set_baudrate(handle.port, settings.baud_rate);
    if (result == SP_OK) result = sp_set_bits(handle.port, settings.data_bits);
    if (result == SP_OK) result = sp_set_parity(handle.port, parity_of(settings.parity));
    if (result == SP_OK) result = sp_set_stopbits(handle.port, settings.stop_bits);
    if (result == SP_OK) result = sp_set_flowcontrol(handle.port, flow_of(settings.flow_control));
    if (result != SP_OK) return fail(describe(result));

    // Nobody else may open the board while the command goes out.
    int fd = -1;
    if (sp_get_port_handle(handle.port, &fd) == SP_OK && ::ioctl(fd, TIOCEXCL) != 0)
        return fail(std::string("couldn't take the port for exclusive use: ") + std::strerror(errno));

    return std::unique_ptr<SerialPort>(std::make_unique<LibSerialPort>(handle.release(), settings.write_timeout));
}
