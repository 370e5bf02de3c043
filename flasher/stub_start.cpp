/*
 * Copies the stub's text and data into the chip's RAM block by block, then has the chip run them,
 * stopping at the first step that goes wrong. Results have two layers: a failed outcome means the
 * port failed, while a successful one holds either the reason the stub did not start or nothing,
 * which means carry on. The link switches to the stub's replies only as the last step, so all
 * earlier ones are read in the ROM's format.
 */
#include "stub_start.hpp"

#include <algorithm>
#include <cstring>

#include "loader_commands.hpp"

using namespace std::chrono_literals;

namespace {

constexpr auto kReplyTimeLimit = 3s;
// The stub greets as soon as it runs; the time limit is the one every
// reply gets.
constexpr auto kGreetingTimeLimit = 3s;
// Spelled as single characters because a string literal would add a NUL, and the frame must hold
// just these four bytes.
constexpr std::uint8_t kGreeting[] = {'O', 'H', 'A', 'I'};

// Nothing when the ROM took the request; else why not.
RunOutcome<std::optional<std::string>> taken(LoaderLink& link, const Request& request) {
    auto reply = link.try_exchange(request, kReplyTimeLimit);
    if (!reply) return reply.failure();
    if (!reply.value()) return std::optional<std::string>(no_reply_text(request.opcode, kReplyTimeLimit));
    if (!reply.value()->succeeded()) {
        return std::optional<std::string>("the ROM refused " + opcode_name(request.opcode) + ": " +
                                          describe_status(*reply.value()));
    }
    return std::optional<std::string>();
}

RunOutcome<std::optional<std::string>> load_segment(LoaderLink& link, std::uint32_t address,
                                                    std::span<const std::uint8_t> bytes) {
    const auto size = static_cast<std::uint32_t>(bytes.size());
    // Rounds up: one byte more than a full block makes 2 blocks, and an empty segment makes 0, so
    // only MEM_BEGIN is sent.
    const std::uint32_t blocks = (size + kMemoryBlockSize - 1) / kMemoryBlockSize;
    auto begun = taken(link, mem_begin_request(size, blocks, address));
    if (!begun || begun.value()) return begun;
    for (std::uint32_t sequence = 0; sequence < blocks; ++sequence) {
        const std::size_t offset = std::size_t{sequence} * kMemoryBlockSize;
        // The last block may be short; the minimum keeps the subspan within the segment.
        const auto block = bytes.subspan(offset, std::min<std::size_t>(kMemoryBlockSize, bytes.size() - offset));
        auto sent = taken(link, mem_data_request(block, sequence));
        if (!sent || sent.value()) return sent;
    }
    return std::optional<std::string>();
}

}  // namespace

RunOutcome<std::optional<std::string>> start_stub(LoaderLink& link, const FlasherStub& stub) {
    auto text = load_segment(link, stub.text_address, stub.text);
    if (!text || text.value()) return text;
    auto data = load_segment(link, stub.data_address, stub.data);
    if (!data || data.value()) return data;
    auto started = link.start_code(mem_end_request(stub.entry), kGreeting, kGreetingTimeLimit);
    if (!started) return started.failure();
    if (started.value().refusal) {
        return std::optional<std::string>("the ROM refused MEM_END: " + describe_status(*started.value().refusal));
    }
    if (!started.value().greeted)
        return std::optional<std::string>("no \"OHAI\" from it within " + time_limit_text(kGreetingTimeLimit));
    link.replies_from_stub();
    return std::optional<std::string>();
}

// The null check comes first because strcmp must not be given an unset variable's null.
bool rom_path_forced(const char* setting) { return setting != nullptr && std::strcmp(setting, "1") == 0; }
