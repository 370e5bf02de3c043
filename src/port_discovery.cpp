#include "port_discovery.hpp"

#include <cstdint>
#include <cstdio>

#include "console.hpp"
#include "console_texts.hpp"
#include "failure_cause.hpp"
#include "run_log.hpp"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at `i`, advancing it; malformed input yields
// U+FFFD for one byte so that nothing is ever dropped silently.
char32_t next_code_point(const std::string& s, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    const std::uint8_t lead = byte(i);
    int length = 0;
    char32_t cp = 0;
    if (lead < 0x80) {
        ++i;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        cp = lead & 0x07;
    } else {
        ++i;
        return kReplacement;
    }
    if (i + length > s.size()) {
        ++i;
        return kReplacement;
    }
    for (int k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            ++i;
            return kReplacement;
        }
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kSmallest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return kReplacement;
    }
    i += length;
    return cp;
}

bool is_printable(char32_t cp) {
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return false;  // control characters
    switch (cp) {
        case 0x00AD:                              // soft hyphen
        case 0x2028: case 0x2029:                 // line and paragraph separators
        case 0xFEFF:                              // byte order mark
            return false;
        default:
            break;
    }
    if (cp >= 0x200B && cp <= 0x200F) return false;  // zero-width and direction marks
    if (cp >= 0x202A && cp <= 0x202E) return false;  // direction embeddings
    if (cp >= 0x2060 && cp <= 0x2064) return false;  // invisible operators
    return true;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Every listed port, for the run log: what support needs to tell a board
// that is missing from one that is there under another name.
void note_ports_seen(const std::vector<PortEntry>& entries) {
    if (entries.empty()) log_note("ports seen: none");
    for (const PortEntry& entry : entries) {
        std::string note = "port seen: " + entry.name;
        switch (entry.transport) {
            case PortTransport::Usb: {
                char ids[16];
                std::snprintf(ids, sizeof ids, "%04x:%04x", entry.vendor_id, entry.product_id);
                note += std::string(", USB ") + ids + ", manufacturer " + render_optional_text(entry.manufacturer) +
                        ", product " + render_optional_text(entry.product) + ", serial number " +
                        render_optional_text(entry.serial_number);
                break;
            }
            case PortTransport::Pci: note += ", PCI"; break;
            case PortTransport::Bluetooth: note += ", Bluetooth"; break;
            case PortTransport::Unknown: note += ", not USB"; break;
        }
        log_note(note);
    }
}

}  // namespace

std::string render_optional_text(const std::optional<std::string>& text) {
    if (!text) return "None";
    std::string out = "Some(\"";
    for (std::size_t i = 0; i < text->size();) {
        const char32_t cp = next_code_point(*text, i);
        switch (cp) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case 0: out += "\\0"; break;
            default:
                if (is_printable(cp)) {
                    append_utf8(out, cp);
                } else {
                    char escaped[16];
                    std::snprintf(escaped, sizeof escaped, "\\u{%x}", static_cast<unsigned>(cp));
                    out += escaped;
                }
        }
    }
    out += "\")";
    return out;
}

namespace {

bool could_be_the_board(const PortEntry& entry) {
    return entry.transport == PortTransport::Usb && entry.product && entry.product->find("CP210") != std::string::npos;
}

void print_entry(const PortEntry& entry) {
    print_line(console_text::kPortName + entry.name);
    switch (entry.transport) {
        case PortTransport::Usb:
            print_line(console_text::kUsbPortInfo);
            print_line(console_text::kManufacturer + render_optional_text(entry.manufacturer));
            print_line(console_text::kProduct + render_optional_text(entry.product));
            print_line(console_text::kSerialNumber + render_optional_text(entry.serial_number));
            break;
        case PortTransport::Pci: print_line(console_text::kPciPort); break;
        case PortTransport::Bluetooth: print_line(console_text::kBluetoothPort); break;
        case PortTransport::Unknown: print_line(console_text::kUnknownPort); break;
    }
}

std::string port_names(const std::vector<PortEntry>& entries) {
    std::string names;
    for (const PortEntry& entry : entries) names += (names.empty() ? "" : ", ") + entry.name;
    return names;
}

}  // namespace

Outcome<BoardSearch> find_board(SerialPorts& ports, PortNameRule keep_port, BoardChoice* board) {
    auto listing = ports.list();
    if (!listing) {
        std::string text = console_text::kListFailed + listing.error();
        print_line(text);
        return fail(std::move(text));
    }
    note_ports_seen(listing.value());
    std::vector<PortEntry> kept;
    std::vector<PortEntry> candidates;
    for (const PortEntry& entry : listing.value()) {
        if (!keep_port(entry.name)) continue;
        kept.push_back(entry);
        if (could_be_the_board(entry)) candidates.push_back(entry);
    }
    BoardChoice fresh;
    BoardSearch search = (board ? *board : fresh).decide(std::move(candidates));

    // The walk prints up to the board and stops there, as it always has.
    for (const PortEntry& entry : kept) {
        print_entry(entry);
        if (search.board && entry.name == search.board->name) return search;
    }
    if (search.several())
        return with_reason(fail("Found " + std::to_string(search.candidates.size()) +
                                " com ports that could be the product and will not guess: " +
                                port_names(search.candidates)),
                           reason_naming(FailureCause::several_candidates, describe_devices(search.candidates)));
    return fail(console_text::kNoComPort);
}

Outcome<std::string> get_available_port(SerialPorts& ports, PortNameRule keep_port, BoardChoice* board) {
    auto found = find_board(ports, keep_port, board);
    if (!found) return std::move(found).failure();
    return found.value().board->name;
}
