#pragma once

// The faults a test can ask of the simulated chip, one --fault option each:
//
//   no-sync                 never answers SYNC
//   wrong-md5               every SPI_FLASH_MD5 answer names a wrong digest
//   error:OP:N[-M][:CODE]   the Nth OP request (counted from the start, across
//                           resets), or the Nth to the Mth, fails with status
//                           1 and CODE (default 0x06, "failed to act"), and
//                           is not carried out: a block refused once, or as
//                           often as a host tries it
//   silent-after:OP:N       answers the first N OP requests; from the next
//                           one on the chip answers nothing until it is reset
//   unplug-after:OP:N       answers the first N OP requests; the next one
//                           unplugs the board (the port vanishes)
//   reboot-after:OP:N       answers the first N OP requests; at the next one
//                           the chip resets itself (a brown-out) and, with
//                           IO0 high, boots its application
//   no-stub                 the flasher stub, once loaded, never starts: the
//                           chip is silent from MEM_END's answer until it is
//                           reset
//
// OP is an opcode name (FLASH_DEFL_DATA) or number (0x11).

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "outcome.hpp"

struct CountedFault {
    std::uint8_t opcode = 0;
    unsigned count = 0;
};

struct ErrorFault {
    CountedFault at;
    unsigned last = 0;  // the count of the last request refused
    std::uint8_t code = 0;
};

struct Faults {
    bool no_sync = false;
    bool wrong_md5 = false;
    bool no_stub = false;
    std::vector<ErrorFault> errors;
    std::optional<CountedFault> silent_after;
    std::optional<CountedFault> unplug_after;
    std::optional<CountedFault> reboot_after;
};

// Adds one --fault value to FAULTS, or says what is wrong with it.
Outcome<void> add_fault(Faults& faults, std::string_view fault);

// What a fault makes of one request, judged as it arrives.
enum class FaultEffect { none, no_answer, fall_silent, unplug, reboot, error };

class FaultPlan {
public:
    explicit FaultPlan(Faults faults) : faults_(std::move(faults)) {}

    // Counts the request; on `error`, *code holds the error code.
    FaultEffect on_request(std::uint8_t opcode, std::uint8_t* code);
    bool wrong_md5() const { return faults_.wrong_md5; }
    bool no_stub() const { return faults_.no_stub; }

private:
    Faults faults_;
    std::map<std::uint8_t, unsigned> seen_;
};
