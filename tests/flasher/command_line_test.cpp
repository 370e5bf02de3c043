#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_line.hpp"

namespace {

Outcome<Invocation> parse(const std::vector<std::string_view>& args) { return parse_command_line(args); }

// The installer's three command lines, argument for argument.
const std::vector<std::string_view> kEraseLine = {"--chip", "esp32", "--port", "/dev/ttyUSB0", "erase_flash"};
const std::vector<std::string_view> kFirmwareLine = {
    "--chip",       "esp32",          "--port",   "/dev/ttyUSB0", "--baud",  "460800",        "--before",
    "default_reset", "--after",       "hard_reset", "write_flash", "-z",     "--flash_mode",  "dio",
    "--flash_freq", "40m",            "--flash_size", "detect",    "0x1000", "bootloader.bin", "0x8000",
    "partitions.bin", "0xe000",       "boot_app0.bin", "0x10000",  "firmware.bin"};
const std::vector<std::string_view> kFilesystemLine = {
    "--chip",     "esp32",       "--port",      "/dev/ttyUSB0", "--baud", "460800", "--before", "default_reset",
    "--after",    "hard_reset",  "write_flash", "-z",           "--flash_mode", "dio", "--flash_size", "detect",
    "2686976",    "littlefs.bin"};

TEST(CommandLine, ReadsTheInstallersEraseLine) {
    auto erase = parse(kEraseLine);
    ASSERT_TRUE(erase.ok()) << erase.error();
    EXPECT_EQ(erase.value().action, Action::erase_flash);
    EXPECT_EQ(erase.value().port, "/dev/ttyUSB0");
    EXPECT_EQ(erase.value().baud, 115200);
}

TEST(CommandLine, ReadsTheInstallersWriteLines) {
    auto firmware = parse(kFirmwareLine);
    ASSERT_TRUE(firmware.ok()) << firmware.error();
    const Invocation& f = firmware.value();
    EXPECT_EQ(f.action, Action::write_flash);
    EXPECT_EQ(f.baud, 460800);
    EXPECT_EQ(f.header.mode, 2);
    EXPECT_EQ(f.header.frequency, 0);
    EXPECT_EQ(f.flash_size, std::nullopt);  // detect
    ASSERT_EQ(f.images.size(), 4u);
    const std::vector<std::pair<std::uint32_t, std::string>> expected = {
        {0x1000, "bootloader.bin"}, {0x8000, "partitions.bin"}, {0xE000, "boot_app0.bin"}, {0x10000, "firmware.bin"}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(f.images[i].address, expected[i].first);
        EXPECT_EQ(f.images[i].path, expected[i].second);
    }

    auto filesystem = parse(kFilesystemLine);
    ASSERT_TRUE(filesystem.ok()) << filesystem.error();
    EXPECT_EQ(filesystem.value().header.frequency, std::nullopt);  // kept from the image
    ASSERT_EQ(filesystem.value().images.size(), 1u);
    EXPECT_EQ(filesystem.value().images[0].address, 0x290000u);
    EXPECT_EQ(filesystem.value().images[0].path, "littlefs.bin");
}

TEST(CommandLine, AcceptsEsptoolsOtherSpellingsOfTheSame) {
    auto joined = parse({"--chip=esp32", "--port=/dev/ttyUSB1", "--baud=921600", "write_flash", "--flash_size=2MB",
                         "-z", "0X1000", "a.bin", "--flash_mode", "keep", "--flash_freq", "keep"});
    ASSERT_TRUE(joined.ok()) << joined.error();
    EXPECT_EQ(joined.value().port, "/dev/ttyUSB1");
    EXPECT_EQ(joined.value().baud, 921600);
    EXPECT_EQ(joined.value().flash_size, 2u << 20);
    EXPECT_EQ(joined.value().header.mode, std::nullopt);
    EXPECT_EQ(joined.value().images[0].address, 0x1000u);

    auto port_with_spaces = parse({"--port", "/dev/cu.usb serial", "erase_flash"});
    ASSERT_TRUE(port_with_spaces.ok()) << port_with_spaces.error();
    EXPECT_EQ(port_with_spaces.value().port, "/dev/cu.usb serial");

    EXPECT_EQ(parse({"version"}).value().action, Action::version);
    EXPECT_EQ(parse({"--help"}).value().action, Action::help);
    EXPECT_EQ(parse({"--port", "/dev/x", "write_flash", "--help"}).value().action, Action::help);
}

struct RejectedCase {
    std::vector<std::string_view> args;
    const char* says;
};

TEST(CommandLine, RefusesEverythingElseWithOneLine) {
    const std::vector<RejectedCase> cases = {
        {{}, "no command given"},
        {{"--chip", "esp32", "--port", "/dev/ttyUSB0"}, "no command given"},
        {{"--chip", "esp32s3", "--port", "/dev/ttyUSB0", "erase_flash"}, "--chip \"esp32s3\" is not supported"},
        {{"--port", "/dev/ttyUSB0", "--before", "no_reset", "erase_flash"}, "--before \"no_reset\""},
        {{"--port", "/dev/ttyUSB0", "--after", "soft_reset", "erase_flash"}, "--after \"soft_reset\""},
        {{"--port", "/dev/ttyUSB0", "--baud", "123456", "erase_flash"}, "--baud \"123456\""},
        {{"--port", "/dev/ttyUSB0", "--baud", "fast", "erase_flash"}, "--baud \"fast\""},
        {{"--port", "/dev/ttyUSB0", "--no-stub", "erase_flash"}, "unknown option \"--no-stub\""},
        {{"--port"}, "--port needs a value"},
        {{"--port", "", "erase_flash"}, "--port needs a device path"},
        {{"--chip", "esp32", "erase_flash"}, "erase_flash needs --port"},
        {{"--port", "/dev/ttyUSB0", "read_flash", "0", "4096", "out.bin"}, "unknown command \"read_flash\""},
        {{"--port", "/dev/ttyUSB0", "erase_flash", "extra"}, "erase_flash takes no arguments"},
        {{"version", "now"}, "version takes no arguments"},
        {{"--port", "/dev/ttyUSB0", "write_flash", "0x1000", "a.bin"}, "needs -z"},
        {{"--port", "/dev/ttyUSB0", "write_flash", "-z"}, "at least one ADDR FILE pair"},
        {{"--port", "/dev/ttyUSB0", "write_flash", "-z", "0x1000", "a.bin", "0x8000"}, "\"0x8000\" has no partner"},
        {{"--port", "/dev/ttyUSB0", "write_flash", "-z", "0x10g0", "a.bin"}, "\"0x10g0\" is not a flash address"},
        {{"--port", "/dev/ttyUSB0", "write_flash", "-z", "0x", "a.bin"}, "\"0x\" is not a flash address"},
        {{"--port", "/dev/ttyUSB0", "write_flash", "-z", "0x100000000", "a.bin"}, "is not a flash address"},
        {{"--port", "/dev/ttyUSB0", "write_flash", "-z", "--flash_mode", "fast", "0", "a"}, "--flash_mode \"fast\""},
        {{"--port", "/dev/ttyUSB0", "write_flash", "-z", "--flash_freq", "48m", "0", "a"}, "--flash_freq \"48m\""},
        {{"--port", "/dev/ttyUSB0", "write_flash", "-z", "--flash_size", "32MB", "0", "a"}, "--flash_size \"32MB\""},
        {{"--port", "/dev/ttyUSB0", "write_flash", "-z", "--flash_size"}, "--flash_size needs a value"},
        {{"--port", "/dev/ttyUSB0", "write_flash", "-z", "--erase-all", "0", "a"}, "unknown write_flash option"},
        {{"--port", "/dev/ttyUSB0", "write_flash", "-z", "--port", "/dev/x", "0", "a"}, "unknown write_flash option"},
    };
    for (const RejectedCase& c : cases) {
        auto parsed = parse(c.args);
        std::string line;
        for (const auto arg : c.args) line += std::string(arg) + " ";
        ASSERT_FALSE(parsed.ok()) << line;
        EXPECT_NE(parsed.error().find(c.says), std::string::npos) << line << "-> " << parsed.error();
        EXPECT_EQ(parsed.error().find('\n'), std::string::npos) << line;
    }
}

TEST(CommandLine, ReadsAddressesInHexAndDecimal) {
    const std::vector<std::pair<std::string_view, std::optional<std::uint32_t>>> cases = {
        {"0x1000", 0x1000},   {"0xe000", 0xE000},     {"0XE000", 0xE000}, {"2686976", 0x290000},
        {"0", 0},             {"0xffffffff", 0xFFFFFFFF}, {"4294967296", std::nullopt},
        {"-4096", std::nullopt}, {"+4096", std::nullopt}, {"0x-1", std::nullopt}, {" 4096", std::nullopt},
        {"4096 ", std::nullopt}, {"", std::nullopt},   {"1e3", std::nullopt}, {"0o17", std::nullopt},
    };
    for (const auto& [text, value] : cases) {
        EXPECT_EQ(parse_address(text), value) << "\"" << text << "\"";
    }
}

}  // namespace
