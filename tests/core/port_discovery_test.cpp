#include "port_discovery.hpp"

#include <gtest/gtest.h>

#include "fakes.hpp"
#include "platform/port_rules.hpp"

namespace {

using Lines = std::vector<std::string>;

std::vector<std::string> usb_lines(const std::string& name, const std::string& manufacturer,
                                   const std::string& product, const std::string& serial) {
    return {"Port Name: " + name, "  USB Port Info:", "    Manufacturer: " + manufacturer,
            "    Product: " + product, "    Serial Number: " + serial};
}

Lines operator+(Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct DiscoveryCase {
    const char* what;
    PortNameRule rule;
    std::vector<PortEntry> ports;
    std::optional<std::string> chosen;  // empty: no board found
    Lines console;
    friend void PrintTo(const DiscoveryCase& c, std::ostream* os) { *os << c.what; }
};

const std::string kBridge = "CP2102 USB to UART Bridge Controller";
const std::string kNotFound = "Couldn't find a com port connected to the product";

class Discovery : public testing::TestWithParam<DiscoveryCase> {};

TEST_P(Discovery, WalksPrintsAndChooses) {
    const DiscoveryCase& c = GetParam();
    FakeSerialPorts ports;
    ports.ports = c.ports;

    ConsoleCapture console;
    auto result = get_available_port(ports, c.rule);
    EXPECT_EQ(console.lines(), c.console);
    if (c.chosen) {
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_EQ(result.value(), *c.chosen);
    } else {
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), kNotFound);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Discovery,
    testing::Values(
        DiscoveryCase{"no ports", keep_macos_callout_port, {}, std::nullopt, {}},
        DiscoveryCase{"macOS: only dial-in files are never printed",
                      keep_macos_callout_port,
                      {usb_port("/dev/tty.usbserial-0001", kBridge)},
                      std::nullopt,
                      {}},
        DiscoveryCase{"macOS: the callout twin is chosen, the dial-in one dropped",
                      keep_macos_callout_port,
                      {usb_port("/dev/tty.usbserial-0001", kBridge), usb_port("/dev/cu.usbserial-0001", kBridge)},
                      "/dev/cu.usbserial-0001",
                      usb_lines("/dev/cu.usbserial-0001", "Some(\"Silicon Labs\")", "Some(\"" + kBridge + "\")",
                                "Some(\"0001\")")},
        DiscoveryCase{"Linux keeps every port",
                      keep_linux_port,
                      {usb_port("/dev/ttyUSB0", kBridge)},
                      "/dev/ttyUSB0",
                      usb_lines("/dev/ttyUSB0", "Some(\"Silicon Labs\")", "Some(\"" + kBridge + "\")",
                                "Some(\"0001\")")},
        DiscoveryCase{"other transports are printed and passed over, the board after them is chosen",
                      keep_macos_callout_port,
                      {other_port("/dev/cu.Bluetooth-Incoming-Port", PortTransport::Bluetooth),
                       other_port("/dev/cu.pci-serial", PortTransport::Pci),
                       other_port("/dev/cu.debug-console", PortTransport::Unknown),
                       usb_port("/dev/cu.SLAB_USBtoUART", "CP210")},
                      "/dev/cu.SLAB_USBtoUART",
                      Lines{"Port Name: /dev/cu.Bluetooth-Incoming-Port", "  Bluetooth Port",
                            "Port Name: /dev/cu.pci-serial", "  PCI Port", "Port Name: /dev/cu.debug-console",
                            "  Unknown Port"} +
                          usb_lines("/dev/cu.SLAB_USBtoUART", "Some(\"Silicon Labs\")", "Some(\"CP210\")",
                                    "Some(\"0001\")")},
        DiscoveryCase{"a USB port without product, and one in lower case, are passed over",
                      keep_linux_port,
                      {usb_port("/dev/ttyUSB0", std::nullopt, std::nullopt, std::nullopt),
                       usb_port("/dev/ttyUSB1", "cp2102 bridge")},
                      std::nullopt,
                      usb_lines("/dev/ttyUSB0", "None", "None", "None") +
                          usb_lines("/dev/ttyUSB1", "Some(\"Silicon Labs\")", "Some(\"cp2102 bridge\")",
                                    "Some(\"0001\")")},
        DiscoveryCase{"the first of two boards is chosen and the second never printed",
                      keep_linux_port,
                      {usb_port("/dev/ttyUSB0", "USB CP2104 in the middle"), usb_port("/dev/ttyUSB1", kBridge)},
                      "/dev/ttyUSB0",
                      usb_lines("/dev/ttyUSB0", "Some(\"Silicon Labs\")", "Some(\"USB CP2104 in the middle\")",
                                "Some(\"0001\")")},
        DiscoveryCase{"a quote in the manufacturer is escaped",
                      keep_linux_port,
                      {usb_port("/dev/ttyUSB0", kBridge, "Silicon \"Labs\"")},
                      "/dev/ttyUSB0",
                      usb_lines("/dev/ttyUSB0", "Some(\"Silicon \\\"Labs\\\"\")", "Some(\"" + kBridge + "\")",
                                "Some(\"0001\")")}),
    [](const testing::TestParamInfo<DiscoveryCase>& info) { return "case" + std::to_string(info.index); });

TEST(Discovery, ListingFailureIsPrintedAndReturned) {
    FakeSerialPorts ports;
    ports.list_failure = "Permission denied";
    ConsoleCapture console;
    auto result = get_available_port(ports, keep_linux_port);
    EXPECT_EQ(console.lines(), Lines{"Erro getting the available serial ports: Permission denied"});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Erro getting the available serial ports: Permission denied");
}

TEST(RenderOptionalText, EscapesAsTheConsoleShowsIt) {
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::nullopt, "None"},
        {"", "Some(\"\")"},
        {"CP2102", "Some(\"CP2102\")"},
        {"a\"b\\c", "Some(\"a\\\"b\\\\c\")"},
        {"tab\there\r\n", "Some(\"tab\\there\\r\\n\")"},
        {std::string("nul\0x", 5), "Some(\"nul\\0x\")"},
        {"bell\x07 esc\x1b del\x7f", "Some(\"bell\\u{7} esc\\u{1b} del\\u{7f}\")"},
        {"Gr\xc3\xbc\xc3\x9f Gott \xe2\x80\x8b!", "Some(\"Gr\xc3\xbc\xc3\x9f Gott \\u{200b}!\")"},
        {"it's", "Some(\"it's\")"},
        {"bad \xff byte", "Some(\"bad \xef\xbf\xbd byte\")"},
    };
    for (const auto& [text, shown] : cases) EXPECT_EQ(render_optional_text(text), shown);
}

}  // namespace
