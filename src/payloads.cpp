#include "payloads.hpp"

#include <array>
#include <cstdint>

#include "payload_manifest.hpp"

// One entry per payload, in manifest order, laid out by the payload
// library's generated assembly file right beside the bytes themselves.
struct CarriedBlob {
    const std::byte* data;
    std::uint64_t size;
};

extern "C" const CarriedBlob tolvane_payload_table[payload_manifest.size()];

std::span<const Payload> carried_payloads() {
    static const auto payloads = [] {
        std::array<Payload, payload_manifest.size()> table{};
        for (std::size_t i = 0; i < table.size(); ++i) {
            const CarriedBlob& blob = tolvane_payload_table[i];
            table[i] = Payload{payload_manifest[i].name,
                               {blob.data, static_cast<std::size_t>(blob.size)}};
        }
        return table;
    }();
    return payloads;
}

bool carried_images_are_stand_ins() { return TOLVANE_STAND_IN_IMAGES != 0; }
