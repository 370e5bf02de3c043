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

const std::string kBridge = "CP2102 USB to UART Bridge Controller";
const std::string kNotFound = "Couldn't find a com port connected to the product";

struct DiscoveryCase {
    const char* what;
    PortNameRule rule;
    std::vector<PortEntry> ports;
    std::optional<std::string> chosen;  // empty: no board found
    Lines console;
    std::string failure = kNotFound;  // when none is chosen
    friend void PrintTo(const DiscoveryCase& c, std::ostream* os) { *os << c.what; }
};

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
        EXPECT_EQ(result.error(), c.failure);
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
        DiscoveryCase{"of two boards neither is chosen, and both are printed",
                      keep_linux_port,
                      {usb_port("/dev/ttyUSB0", "USB CP2104 in the middle"), usb_port("/dev/ttyUSB1", kBridge)},
                      std::nullopt,
                      usb_lines("/dev/ttyUSB0", "Some(\"Silicon Labs\")", "Some(\"USB CP2104 in the middle\")",
                                "Some(\"0001\")") +
                          usb_lines("/dev/ttyUSB1", "Some(\"Silicon Labs\")", "Some(\"" + kBridge + "\")",
                                    "Some(\"0001\")"),
                      "Found 2 com ports that could be the product and will not guess: /dev/ttyUSB0, /dev/ttyUSB1"},
        DiscoveryCase{"of three boards none is chosen, and a port after them is printed too",
                      keep_linux_port,
                      {usb_port("/dev/ttyUSB0", kBridge), usb_port("/dev/ttyUSB1", kBridge),
                       usb_port("/dev/ttyUSB2", "CP2105 Dual", "Silicon Labs", std::nullopt),
                       other_port("/dev/ttyS0", PortTransport::Unknown)},
                      std::nullopt,
                      usb_lines("/dev/ttyUSB0", "Some(\"Silicon Labs\")", "Some(\"" + kBridge + "\")",
                                "Some(\"0001\")") +
                          usb_lines("/dev/ttyUSB1", "Some(\"Silicon Labs\")", "Some(\"" + kBridge + "\")",
                                    "Some(\"0001\")") +
                          usb_lines("/dev/ttyUSB2", "Some(\"Silicon Labs\")", "Some(\"CP2105 Dual\")", "None") +
                          Lines{"Port Name: /dev/ttyS0", "  Unknown Port"},
                      "Found 3 com ports that could be the product and will not guess: /dev/ttyUSB0, /dev/ttyUSB1, "
                      "/dev/ttyUSB2"},
        DiscoveryCase{"one board among other USB serial devices is chosen, and the walk stops there",
                      keep_linux_port,
                      {usb_port("/dev/ttyUSB0", "FT232R USB UART", "FTDI"), usb_port("/dev/ttyUSB1", kBridge),
                       usb_port("/dev/ttyUSB2", "Zigbee stick", "ITead")},
                      "/dev/ttyUSB1",
                      usb_lines("/dev/ttyUSB0", "Some(\"FTDI\")", "Some(\"FT232R USB UART\")", "Some(\"0001\")") +
                          usb_lines("/dev/ttyUSB1", "Some(\"Silicon Labs\")", "Some(\"" + kBridge + "\")",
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

// --- several candidates over the attempts of one run ------------------------

PortEntry plugged(std::string name, int address, std::string serial = "0001", std::string product = kBridge) {
    PortEntry entry = usb_port(std::move(name), std::move(product), "Silicon Labs", std::move(serial));
    entry.usb_address = UsbAddress{1, address};
    return entry;
}

struct Attempt {
    std::vector<PortEntry> ports;
    std::optional<std::string> board;  // none: the search fails
};

struct ChoiceCase {
    const char* what;
    std::vector<Attempt> attempts;  // one after the other, with one choice
    friend void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.what; }
};

class BoardChoices : public testing::TestWithParam<ChoiceCase> {};

TEST_P(BoardChoices, EachAttemptUsesTheBoardOrNone) {
    FakeSerialPorts ports;
    BoardChoice choice;
    int number = 0;
    for (const Attempt& attempt : GetParam().attempts) {
        SCOPED_TRACE("attempt " + std::to_string(++number));
        ports.ports = attempt.ports;
        ConsoleCapture console;
        auto result = find_board(ports, keep_linux_port, &choice);
        (void)console.lines();
        if (attempt.board) {
            ASSERT_TRUE(result.ok()) << result.error();
            ASSERT_TRUE(result.value().board.has_value());
            EXPECT_EQ(result.value().board->name, *attempt.board);
        } else {
            EXPECT_FALSE(result.ok()) << "used " << result.value().board->name;
        }
    }
}

const PortEntry kA = plugged("/dev/ttyUSB0", 5), kB = plugged("/dev/ttyUSB1", 6, "0002");
const PortEntry kBReplugged = plugged("/dev/ttyUSB1", 9, "0002"), kAReplugged = plugged("/dev/ttyUSB0", 10);
const PortEntry kC = plugged("/dev/ttyUSB2", 11, "0003");
// Plugged back in under the name another device had before.
const PortEntry kBAsUSB0 = plugged("/dev/ttyUSB0", 12, "0002");

INSTANTIATE_TEST_SUITE_P(
    Table, BoardChoices,
    testing::Values(
        ChoiceCase{"one candidate, every time", {{{kA}, "/dev/ttyUSB0"}, {{kAReplugged}, "/dev/ttyUSB0"}}},
        ChoiceCase{"two, and nothing changes: none, again and again", {{{kA, kB}, {}}, {{kA, kB}, {}}, {{kA, kB}, {}}}},
        ChoiceCase{"two from the start: the first search has nothing to compare with", {{{kA, kB}, {}}}},
        ChoiceCase{"one is plugged in again (a new address): that one, for the rest of the run",
                   {{{kA, kB}, {}}, {{kA, kBReplugged}, "/dev/ttyUSB1"}, {{kA, kBReplugged}, "/dev/ttyUSB1"}}},
        ChoiceCase{"both unplugged and back under each other's names: both are new, none",
                   {{{kA, kB}, {}}, {{kBAsUSB0, plugged("/dev/ttyUSB1", 14)}, {}}}},
        ChoiceCase{"a new candidate beside the others is the one",
                   {{{kA, kB}, {}}, {{kA, kB, kC}, "/dev/ttyUSB2"}}},
        ChoiceCase{"two plugged in again at once: still none", {{{kA, kB}, {}}, {{kAReplugged, kBReplugged}, {}}}},
        ChoiceCase{"the others unplugged: the one left, as with one candidate",
                   {{{kA, kB}, {}}, {{kB}, "/dev/ttyUSB1"}}},
        ChoiceCase{"the chosen one gone: the choice goes with it",
                   {{{kA, kB}, {}}, {{kA, kBReplugged}, "/dev/ttyUSB1"}, {{kA}, "/dev/ttyUSB0"}, {{kA, kB}, {}}}},
        ChoiceCase{"the chosen one gone, two others left: none",
                   {{{kA, kB, kC}, {}}, {{kA, kBReplugged, kC}, "/dev/ttyUSB1"}, {{kA, kC}, {}}}},
        ChoiceCase{"the chosen one plugged in once more: recognised again",
                   {{{kA, kB}, {}}, {{kA, kBReplugged}, "/dev/ttyUSB1"}, {{kA, plugged("/dev/ttyUSB1", 13)}, "/dev/ttyUSB1"}}},
        ChoiceCase{"after a single board was used, a device plugged in beside it is no board plugged in again",
                   {{{kB}, "/dev/ttyUSB1"}, {{kAReplugged, kB}, {}}}},
        ChoiceCase{"no candidate in between keeps what was known",
                   {{{kA, kB}, {}}, {{}, {}}, {{kA, kBReplugged}, "/dev/ttyUSB1"}}},
        ChoiceCase{"without addresses a device plugged in again cannot be told from one that stayed",
                   {{{usb_port("/dev/ttyUSB0", kBridge), usb_port("/dev/ttyUSB1", kBridge)}, {}},
                    {{usb_port("/dev/ttyUSB0", kBridge), usb_port("/dev/ttyUSB1", kBridge)}, {}}}}),
    [](const testing::TestParamInfo<ChoiceCase>& info) { return "case" + std::to_string(info.index); });

// Among several, the walk prints what it always has up to the board, and
// stops there.
TEST(BoardChoices, TheWalkStopsAtTheBoardPluggedInAgain) {
    FakeSerialPorts ports;
    BoardChoice choice;
    ports.ports = {kA, kB, kC};
    {
        ConsoleCapture console;
        ASSERT_FALSE(get_available_port(ports, keep_linux_port, &choice).ok());
        (void)console.lines();
    }
    ports.ports = {kA, kBReplugged, kC};
    ConsoleCapture console;
    auto result = get_available_port(ports, keep_linux_port, &choice);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result.value(), "/dev/ttyUSB1");
    EXPECT_EQ(console.lines(),
              usb_lines("/dev/ttyUSB0", "Some(\"Silicon Labs\")", "Some(\"" + kBridge + "\")", "Some(\"0001\")") +
                  usb_lines("/dev/ttyUSB1", "Some(\"Silicon Labs\")", "Some(\"" + kBridge + "\")",
                            "Some(\"0002\")"));
}

TEST(BoardChoices, TheRunLogNamesEveryCandidateAndTheChoice) {
    FakeSerialPorts ports;
    BoardChoice choice;
    ScopedRunLog log;
    {
        ConsoleCapture console;
        ports.ports = {kA, kB};
        (void)get_available_port(ports, keep_linux_port, &choice);
        ports.ports = {kA, kBReplugged};
        (void)get_available_port(ports, keep_linux_port, &choice);
        ports.ports = {kA};
        (void)get_available_port(ports, keep_linux_port, &choice);
        (void)console.lines();
    }
    Lines notes;
    for (const std::string& entry : log.entries()) {
        const std::string text = entry.substr(entry.find(' ') + 1, entry.size() - entry.find(' ') - 2);
        if (text.starts_with("note     board ")) notes.push_back(text.substr(9));
    }
    const std::string a = "/dev/ttyUSB0 (USB bus 1 address 5, product Some(\"" + kBridge + "\"), serial number Some(\"0001\"))";
    const std::string b = "/dev/ttyUSB1 (USB bus 1 address 6, product Some(\"" + kBridge + "\"), serial number Some(\"0002\"))";
    const std::string b9 = "/dev/ttyUSB1 (USB bus 1 address 9, product Some(\"" + kBridge + "\"), serial number Some(\"0002\"))";
    EXPECT_EQ(notes, (Lines{"board candidates: " + a + "; " + b,
                            "board choice: none; 2 candidates, and not one alone plugged in again since the last search",
                            "board candidates: " + a + "; " + b9,
                            "board choice: /dev/ttyUSB1 (USB bus 1 address 9), the one candidate plugged in since the "
                            "last search",
                            "board candidates: " + a,
                            "board choice: /dev/ttyUSB1 (USB bus 1 address 9) is gone, and the choice with it",
                            "board choice: /dev/ttyUSB0, the only candidate"}));
}

// How the window names a device: what a person reads on its label or in
// their system's device list.
TEST(BoardChoices, ADeviceIsDescribedByProductMakerSerialAndPort) {
    EXPECT_EQ(describe_device(plugged("/dev/ttyUSB1", 6, "0002")),
              "CP2102 USB to UART Bridge Controller by Silicon Labs, serial 0002, at /dev/ttyUSB1");
    EXPECT_EQ(describe_device(usb_port("/dev/ttyUSB0", "CP2104", std::nullopt, std::nullopt)),
              "CP2104, no serial number, at /dev/ttyUSB0");
    EXPECT_EQ(describe_devices({kA, kB}),
              "CP2102 USB to UART Bridge Controller by Silicon Labs, serial 0001, at /dev/ttyUSB0; "
              "CP2102 USB to UART Bridge Controller by Silicon Labs, serial 0002, at /dev/ttyUSB1");
}

}  // namespace
