#include "command_line.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "flash_params.hpp"

namespace {

constexpr std::array<int, 8> kBaudRates{9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};

// Walks the arguments; options take their value as the next argument or
// after "=".
class ArgumentReader {
public:
    explicit ArgumentReader(std::span<const std::string_view> args) : args_(args) {}

    bool done() const { return next_ == args_.size(); }
    std::string_view peek() const { return args_[next_]; }
    std::string_view take() { return args_[next_++]; }

    // Splits "--name=value" and reads the value of "--name value".
    Outcome<std::string_view> value_of(std::string_view& option) {
        if (const auto equals = option.find('='); equals != std::string_view::npos) {
            const std::string_view value = option.substr(equals + 1);
            option = option.substr(0, equals);
            return value;
        }
        if (done()) return fail(std::string(option) + " needs a value");
        return take();
    }

private:
    std::span<const std::string_view> args_;
    std::size_t next_ = 0;
};

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

Outcome<> expect_value(std::string_view option, std::string_view value, std::string_view only) {
    if (value == only) return {};
    return fail(std::string(option) + " " + quoted(value) + " is not supported (only " + std::string(only) + ")");
}

Outcome<int> parse_baud(std::string_view text) {
    int baud = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), baud);
    if (error != std::errc() || end != text.data() + text.size() ||
        std::find(kBaudRates.begin(), kBaudRates.end(), baud) == kBaudRates.end()) {
        return fail("--baud " + quoted(text) + " is not a supported rate (9600 to 921600, a standard one)");
    }
    return baud;
}

// Options of the whole program, before the command.
Outcome<> read_global_option(std::string_view option, ArgumentReader& reader, Invocation& invocation) {
    const std::string_view name = option.substr(0, option.find('='));
    if (name != "--chip" && name != "--port" && name != "--baud" && name != "--before" && name != "--after") {
        return fail("unknown option " + quoted(name));
    }
    auto value = reader.value_of(option);
    if (!value) return fail(value.error());
    if (option == "--chip") return expect_value(option, value.value(), "esp32");
    if (option == "--before") return expect_value(option, value.value(), "default_reset");
    if (option == "--after") return expect_value(option, value.value(), "hard_reset");
    if (option == "--port") {
        if (value.value().empty()) return fail("--port needs a device path");
        invocation.port = std::string(value.value());
        return {};
    }
    auto baud = parse_baud(value.value());
    if (!baud) return fail(baud.error());
    invocation.baud = baud.value();
    return {};
}

// A mode or frequency by name into `field`; "keep" leaves the image's own.
Outcome<> read_header_code(std::string_view option, std::string_view name,
                           std::optional<std::uint8_t> (*code_named)(std::string_view),
                           std::optional<std::uint8_t>& field, const char* choices) {
    if (name == "keep") return {};
    field = code_named(name);
    if (field) return {};
    return fail(std::string(option) + " " + quoted(name) + " is not one of " + choices);
}

Outcome<> read_write_option(std::string_view option, ArgumentReader& reader, Invocation& invocation,
                            bool& compressed) {
    if (option == "-z" || option == "--compress") {
        compressed = true;
        return {};
    }
    const std::string_view name = option.substr(0, option.find('='));
    if (name != "--flash_mode" && name != "--flash_freq" && name != "--flash_size") {
        return fail("unknown write_flash option " + quoted(name));
    }
    auto value = reader.value_of(option);
    if (!value) return fail(value.error());
    if (name == "--flash_mode") {
        return read_header_code(name, value.value(), flash_mode_code, invocation.header.mode,
                                "qio, qout, dio, dout, keep");
    }
    if (name == "--flash_freq") {
        return read_header_code(name, value.value(), flash_frequency_code, invocation.header.frequency,
                                "40m, 26m, 20m, 80m, keep");
    }
    if (value.value() == "detect") {
        invocation.flash_size.reset();
        return {};
    }
    if (const auto size = flash_size_named(value.value())) {
        invocation.flash_size = size->bytes;
        return {};
    }
    return fail("--flash_size " + quoted(value.value()) + " is not one of detect, 1MB, 2MB, 4MB, 8MB, 16MB");
}

Outcome<> read_write_flash(ArgumentReader& reader, Invocation& invocation) {
    bool compressed = false;
    std::vector<std::string_view> positional;
    while (!reader.done()) {
        const std::string_view arg = reader.take();
        if (arg.starts_with("-")) {
            if (auto read = read_write_option(arg, reader, invocation, compressed); !read) return read;
        } else {
            positional.push_back(arg);
        }
    }
    if (!compressed) return fail("write_flash needs -z: only compressed writing is supported");
    if (positional.empty()) return fail("write_flash needs at least one ADDR FILE pair");
    if (positional.size() % 2 != 0) {
        return fail("write_flash needs ADDR FILE pairs; " + quoted(positional.back()) + " has no partner");
    }
    for (std::size_t i = 0; i < positional.size(); i += 2) {
        const auto address = parse_address(positional[i]);
        if (!address) return fail(quoted(positional[i]) + " is not a flash address (hex with 0x, or decimal)");
        invocation.images.push_back({*address, std::string(positional[i + 1])});
    }
    return {};
}

}  // namespace

std::optional<std::uint32_t> parse_address(std::string_view text) {
    int base = 10;
    if (text.starts_with("0x") || text.starts_with("0X")) {
        text.remove_prefix(2);
        base = 16;
    }
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

Outcome<Invocation> parse_command_line(std::span<const std::string_view> args) {
    if (std::find_if(args.begin(), args.end(), [](std::string_view arg) { return arg == "--help" || arg == "-h"; }) !=
        args.end()) {
        return Invocation{};
    }
    Invocation invocation;
    ArgumentReader reader(args);
    while (!reader.done() && reader.peek().starts_with("-")) {
        if (auto read = read_global_option(reader.take(), reader, invocation); !read) return fail(read.error());
    }
    if (reader.done()) return fail("no command given (erase_flash, write_flash or version)");
    const std::string_view command = reader.take();
    if (command == "version") {
        if (!reader.done()) return fail("version takes no arguments");
        invocation.action = Action::version;
        return invocation;
    }
    if (command == "erase_flash") {
        if (!reader.done()) return fail("erase_flash takes no arguments, got " + quoted(reader.peek()));
        invocation.action = Action::erase_flash;
    } else if (command == "write_flash") {
        if (auto read = read_write_flash(reader, invocation); !read) return fail(read.error());
        invocation.action = Action::write_flash;
    } else {
        return fail("unknown command " + quoted(command));
    }
    if (invocation.port.empty()) return fail(std::string(command) + " needs --port");
    return invocation;
}

std::string usage_text() {
    return "usage: tolvane-flasher --chip esp32 --port PORT [--baud N] [--before default_reset]\n"
           "                       [--after hard_reset] COMMAND\n"
           "\n"
           "Writes an ESP32 board's flash through the chip's ROM serial loader.\n"
           "\n"
           "commands:\n"
           "  erase_flash     erase the whole flash\n"
           "  write_flash -z [--flash_mode qio|qout|dio|dout|keep] [--flash_freq 40m|26m|20m|80m|keep]\n"
           "              [--flash_size detect|1MB|2MB|4MB|8MB|16MB] ADDR FILE [ADDR FILE ...]\n"
           "                  write each FILE at ADDR (hex with 0x, or decimal), compressed,\n"
           "                  and verify it by MD5\n"
           "  version         print the version\n"
           "\n"
           "--baud is the rate for the transfer (standard rates from 9600 to 921600; default 115200).\n";
}
