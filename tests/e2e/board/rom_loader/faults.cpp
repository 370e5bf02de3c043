#include "faults.hpp"

#include <cstdlib>
#include <string>

#include "rom_protocol.hpp"

namespace {

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const auto end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

std::optional<unsigned long> number(std::string_view text) {
    const std::string digits(text);
    char* end = nullptr;
    const unsigned long value = std::strtoul(digits.c_str(), &end, 0);
    if (digits.empty() || *end != '\0') return std::nullopt;
    return value;
}

}  // namespace

Outcome<void> add_fault(Faults& faults, std::string_view fault) {
    const auto parts = split(fault, ':');
    const auto kind = parts[0];
    const auto wrong = [&](std::string why) { return fail("bad fault '" + std::string(fault) + "': " + why); };

    if (kind == "no-sync" || kind == "wrong-md5" || kind == "no-stub") {
        if (parts.size() != 1) return wrong("takes no arguments");
        (kind == "no-sync" ? faults.no_sync : kind == "wrong-md5" ? faults.wrong_md5 : faults.no_stub) = true;
        return {};
    }
    const bool is_error = kind == "error";
    if (!is_error && kind != "silent-after" && kind != "unplug-after" && kind != "reboot-after")
        return wrong("unknown kind (no-sync, wrong-md5, no-stub, error, silent-after, unplug-after, reboot-after)");
    if (parts.size() < 3 || parts.size() > (is_error ? 4u : 3u))
        return wrong(is_error ? "expected error:OP:N[-M][:CODE]" : "expected " + std::string(kind) + ":OP:N");
    const auto opcode = opcode_from_name(parts[1]);
    if (!opcode) return wrong("unknown opcode");
    const auto range = is_error ? split(parts[2], '-') : std::vector<std::string_view>{parts[2]};
    const auto count = number(range[0]);
    if (!count || (is_error && *count == 0)) return wrong(is_error ? "N counts from 1" : "N is not a number");
    const auto last = range.size() == 2 ? number(range[1]) : count;
    if (range.size() > 2 || !last || *last < *count) return wrong("expected N or N-M with M >= N");
    const CountedFault at{*opcode, static_cast<unsigned>(*count)};

    if (is_error) {
        const auto code = parts.size() == 4 ? number(parts[3]) : std::optional<unsigned long>(rom_error::failed_to_act);
        if (!code || *code == 0 || *code > 0xFF) return wrong("CODE must be 1 to 0xFF");
        faults.errors.push_back({at, static_cast<unsigned>(*last), static_cast<std::uint8_t>(*code)});
    } else {
        (kind == "silent-after"   ? faults.silent_after
         : kind == "unplug-after" ? faults.unplug_after
                                  : faults.reboot_after) = at;
    }
    return {};
}

FaultEffect FaultPlan::on_request(std::uint8_t opcode, std::uint8_t* code) {
    const unsigned nth = ++seen_[opcode];
    const auto hits = [&](const std::optional<CountedFault>& fault) {
        return fault && fault->opcode == opcode && nth == fault->count + 1;
    };
    if (hits(faults_.unplug_after)) return FaultEffect::unplug;
    if (hits(faults_.silent_after)) return FaultEffect::fall_silent;
    if (hits(faults_.reboot_after)) return FaultEffect::reboot;
    if (faults_.no_sync && opcode == op::sync) return FaultEffect::no_answer;
    for (const auto& error : faults_.errors) {
        if (error.at.opcode == opcode && nth >= error.at.count && nth <= error.last) {
            *code = error.code;
            return FaultEffect::error;
        }
    }
    return FaultEffect::none;
}
