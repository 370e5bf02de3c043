// Runs inside with-fake-board.sh and checks, through the real libserialport,
// that the board there looks and behaves like a CP2102 board plugged in by
// USB: how it is listed, that it opens at the light test's settings, that its
// side of the wire sees the modem-line changes and the bytes in order, and
// that it can be made to refuse the modem lines and be unplugged.

#include <libserialport.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

std::string env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string board_file(const std::string& name) { return env("FAKE_BOARD_DIR") + "/" + name; }

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void write_file(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

struct Event {
    double seconds;
    std::string what;  // "RTS true", "DTR false unchanged", "RX 54455354"...
};

std::vector<Event> read_events()
{
    std::vector<Event> events;
    std::istringstream lines(read_file(board_file("events")));
    std::string line;
    while (std::getline(lines, line)) {
        auto space = line.find(' ');
        if (space == std::string::npos)
            continue;
        events.push_back({std::stod(line.substr(0, space)), line.substr(space + 1)});
    }
    return events;
}

// What the board's side of the wire sees: line changes and bytes, without the
// re-sets to the level a line already has.
std::vector<std::string> seen_on_the_wire(const std::vector<Event>& events)
{
    std::vector<std::string> seen;
    for (const auto& event : events)
        if (event.what.find(" unchanged") == std::string::npos)
            seen.push_back(event.what);
    return seen;
}

bool wait_for_received(std::size_t count)
{
    for (auto waited = 0ms; waited < 5s; waited += 10ms) {
        if (read_file(board_file("received")).size() >= count)
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

int run_board_script(const std::string& verb)
{
    std::string command = "'" + env("FAKE_BOARD_SCRIPT") + "' " + verb;
    return std::system(command.c_str());
}

struct ListedPort {
    std::string name;
    sp_transport transport;
    std::string manufacturer, product, serial;
    int vendor_id = 0, product_id = 0;
};

std::string text_or_empty(const char* text) { return text ? text : ""; }

std::string last_error()
{
    char* message = sp_last_error_message();
    std::string text = text_or_empty(message);
    sp_free_error_message(message);
    return text;
}

std::vector<ListedPort> list_ports()
{
    sp_port** raw = nullptr;
    EXPECT_EQ(sp_list_ports(&raw), SP_OK) << last_error();
    std::unique_ptr<sp_port*, void (*)(sp_port**)> list(raw, sp_free_port_list);
    std::vector<ListedPort> ports;
    for (sp_port** port = list.get(); port && *port; ++port) {
        ListedPort listed{sp_get_port_name(*port), sp_get_port_transport(*port), {}, {}, {}};
        if (listed.transport == SP_TRANSPORT_USB) {
            listed.manufacturer = text_or_empty(sp_get_port_usb_manufacturer(*port));
            listed.product = text_or_empty(sp_get_port_usb_product(*port));
            listed.serial = text_or_empty(sp_get_port_usb_serial(*port));
            sp_get_port_usb_vid_pid(*port, &listed.vendor_id, &listed.product_id);
        }
        ports.push_back(listed);
    }
    return ports;
}

void expect_the_board(const std::vector<ListedPort>& ports)
{
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0].name, "/dev/ttyUSB0");
    EXPECT_EQ(ports[0].transport, SP_TRANSPORT_USB);
    EXPECT_EQ(ports[0].manufacturer, "Silicon Labs");
    EXPECT_EQ(ports[0].product, "CP2102 USB to UART Bridge Controller");
    EXPECT_EQ(ports[0].serial, "0001");
    EXPECT_EQ(ports[0].vendor_id, 0x10c4);
    EXPECT_EQ(ports[0].product_id, 0xea60);
}

struct PortCloser {
    void operator()(sp_port* port) const
    {
        sp_close(port);
        sp_free_port(port);
    }
};
using Port = std::unique_ptr<sp_port, PortCloser>;

// Opens the board the way the light test does: 115200 8N1, no flow control.
sp_return open_board(Port& port)
{
    sp_port* raw = nullptr;
    if (sp_return found = sp_get_port_by_name(env("FAKE_BOARD_PORT").c_str(), &raw); found != SP_OK)
        return found;
    // sp_close on a port that never opened only complains; the deleter can
    // stay simple.
    port.reset(raw);
    sp_return result = sp_open(raw, SP_MODE_READ_WRITE);
    if (result == SP_OK)
        result = sp_set_baudrate(raw, 115200);
    if (result == SP_OK)
        result = sp_set_bits(raw, 8);
    if (result == SP_OK)
        result = sp_set_parity(raw, SP_PARITY_NONE);
    if (result == SP_OK)
        result = sp_set_stopbits(raw, 1);
    if (result == SP_OK)
        result = sp_set_flowcontrol(raw, SP_FLOWCONTROL_NONE);
    return result;
}

class PluggedBoard : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(env("FAKE_BOARD_DIR").empty()) << "run under with-fake-board.sh";
        ASSERT_EQ(run_board_script("plug"), 0);
        write_file(board_file("fail-lines"), "");
        write_file(board_file("events"), "");
        write_file(board_file("received"), "");
    }
};

TEST_F(PluggedBoard, IsListedAsTheOnlyPortAUsbBridgeWithItsStrings)
{
    expect_the_board(list_ports());
}

TEST_F(PluggedBoard, OpensAtTheLightTestSettings)
{
    Port port;
    ASSERT_EQ(open_board(port), SP_OK) << last_error();

    sp_port_config* raw = nullptr;
    ASSERT_EQ(sp_new_config(&raw), SP_OK);
    std::unique_ptr<sp_port_config, void (*)(sp_port_config*)> config(raw, sp_free_config);
    ASSERT_EQ(sp_get_config(port.get(), config.get()), SP_OK) << last_error();
    int baud = 0, bits = 0, stop_bits = 0;
    sp_parity parity{};
    sp_get_config_baudrate(config.get(), &baud);
    sp_get_config_bits(config.get(), &bits);
    sp_get_config_parity(config.get(), &parity);
    sp_get_config_stopbits(config.get(), &stop_bits);
    EXPECT_EQ(baud, 115200);
    EXPECT_EQ(bits, 8);
    EXPECT_EQ(parity, SP_PARITY_NONE);
    EXPECT_EQ(stop_bits, 1);
}

TEST_F(PluggedBoard, SeesTheLineChangesThenTheBytesInOrderWithTheirTiming)
{
    Port port;
    ASSERT_EQ(open_board(port), SP_OK) << last_error();
    // The line state lives as long as the process; start from a known one.
    ASSERT_EQ(sp_set_rts(port.get(), SP_RTS_OFF), SP_OK);
    ASSERT_EQ(sp_set_dtr(port.get(), SP_DTR_ON), SP_OK);
    write_file(board_file("events"), "");

    ASSERT_EQ(sp_set_rts(port.get(), SP_RTS_ON), SP_OK);
    ASSERT_EQ(sp_set_dtr(port.get(), SP_DTR_OFF), SP_OK);
    ASSERT_EQ(sp_set_dtr(port.get(), SP_DTR_ON), SP_OK);
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(sp_set_rts(port.get(), SP_RTS_OFF), SP_OK);
    ASSERT_EQ(sp_nonblocking_write(port.get(), "TEST", 4), 4);
    ASSERT_TRUE(wait_for_received(4));
    port.reset();
    std::this_thread::sleep_for(100ms);  // anything stray would arrive by now

    EXPECT_EQ(read_file(board_file("received")), "TEST");
    auto events = read_events();
    EXPECT_EQ(seen_on_the_wire(events),
              (std::vector<std::string>{"RTS true", "DTR false", "DTR true", "RTS false",
                                        "RX 54455354"}));
    // Every request is on record, re-sets included, and in time order.
    EXPECT_GE(events.size(), 8u);
    for (std::size_t i = 1; i < events.size(); ++i)
        EXPECT_LE(events[i - 1].seconds, events[i].seconds) << events[i].what;
    auto at = [&](const std::string& what) {
        for (const auto& event : events)
            if (event.what == what)
                return event.seconds;
        ADD_FAILURE() << "no event " << what;
        return 0.0;
    };
    double pause = at("RTS false") - at("DTR true");
    EXPECT_GE(pause, 0.29);
    EXPECT_LT(pause, 2.0);
}

struct RefusalCase {
    const char* name;
    const char* fail_words;
    bool opens;
    bool rts_set;
    bool dtr_set;
    std::vector<std::string> refusals;
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << '"' << c.fail_words << '"'; }

class PluggedBoardRefusing : public PluggedBoard,
                             public ::testing::WithParamInterface<RefusalCase> {};

// The light test's steps from RTS released, DTR asserted: what fails, and the
// bytes still get through afterwards.
TEST_P(PluggedBoardRefusing, FailsExactlyTheNamedRequests)
{
    const auto& c = GetParam();
    Port port;
    ASSERT_EQ(open_board(port), SP_OK) << last_error();
    ASSERT_EQ(sp_set_rts(port.get(), SP_RTS_OFF), SP_OK);
    ASSERT_EQ(sp_set_dtr(port.get(), SP_DTR_ON), SP_OK);
    port.reset();
    write_file(board_file("fail-lines"), c.fail_words);
    write_file(board_file("events"), "");

    sp_return opened = open_board(port);
    ASSERT_EQ(opened == SP_OK, c.opens) << last_error();
    if (!c.opens) {
        EXPECT_EQ(opened, SP_ERR_FAIL);
        return;
    }
    EXPECT_EQ(sp_set_rts(port.get(), SP_RTS_ON) == SP_OK, c.rts_set);
    EXPECT_EQ(sp_set_dtr(port.get(), SP_DTR_OFF) == SP_OK, c.dtr_set);
    ASSERT_EQ(sp_nonblocking_write(port.get(), "TEST", 4), 4);
    ASSERT_TRUE(wait_for_received(4));

    std::vector<std::string> refusals;
    for (const auto& event : read_events())
        if (event.what.ends_with(" refused"))
            refusals.push_back(event.what);
    EXPECT_EQ(refusals, c.refusals);
    EXPECT_EQ(read_file(board_file("received")), "TEST");
}

INSTANTIATE_TEST_SUITE_P(
    Lines, PluggedBoardRefusing,
    ::testing::Values(
        RefusalCase{"Nothing", "", true, true, true, {}},
        RefusalCase{"Rts", "RTS", true, false, true, {"RTS true refused"}},
        RefusalCase{"Dtr", "DTR", true, true, false, {"DTR false refused"}},
        RefusalCase{"Both", "RTS DTR", true, false, false, {"RTS true refused", "DTR false refused"}},
        RefusalCase{"Reading", "GET", false, false, false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PluggedBoard, LeavesTheRestOfDevWorking)
{
    // Pseudo-terminals, the null device and shared memory are what an X
    // server, a web view and the tests around them lean on.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0) << "posix_openpt: " << std::strerror(errno);
    EXPECT_EQ(grantpt(master), 0);
    EXPECT_EQ(unlockpt(master), 0);
    const char* slave_name = ptsname(master);
    ASSERT_NE(slave_name, nullptr);
    int slave = open(slave_name, O_RDWR | O_NOCTTY);
    EXPECT_GE(slave, 0) << slave_name << ": " << std::strerror(errno);
    close(slave);
    close(master);

    int null_device = open("/dev/null", O_WRONLY);
    ASSERT_GE(null_device, 0);
    EXPECT_EQ(write(null_device, "x", 1), 1);
    close(null_device);

    std::string shm_name = "/fake-board-test-" + std::to_string(getpid());
    int shared = shm_open(shm_name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    EXPECT_GE(shared, 0) << "shm_open: " << std::strerror(errno);
    if (shared >= 0) {
        close(shared);
        shm_unlink(shm_name.c_str());
    }
}

TEST_F(PluggedBoard, UnpluggingHidesItAndPluggingBringsItBack)
{
    ASSERT_EQ(run_board_script("unplug"), 0);
    EXPECT_TRUE(list_ports().empty());
    sp_port* port = nullptr;
    EXPECT_NE(sp_get_port_by_name(env("FAKE_BOARD_PORT").c_str(), &port), SP_OK);

    ASSERT_EQ(run_board_script("plug"), 0);
    expect_the_board(list_ports());
}

// Run with the launcher's --no-board.
TEST(UnpluggedBoard, ListsNothingUntilPluggedInThenTakesBytes)
{
    ASSERT_FALSE(env("FAKE_BOARD_DIR").empty()) << "run under with-fake-board.sh --no-board";
    EXPECT_TRUE(list_ports().empty());

    ASSERT_EQ(run_board_script("plug"), 0);
    expect_the_board(list_ports());
    Port port;
    ASSERT_EQ(open_board(port), SP_OK) << last_error();
    ASSERT_EQ(sp_nonblocking_write(port.get(), "TEST", 4), 4);
    ASSERT_TRUE(wait_for_received(4));
    EXPECT_EQ(read_file(board_file("received")), "TEST");
}

}  // namespace
