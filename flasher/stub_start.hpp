#pragma once

#include <optional>
#include <string>

#include "flasher_stub.hpp"
#include "loader_link.hpp"
#include "run_outcome.hpp"

// Loads the flasher stub into the chip's RAM through the ROM loader (text,
// then data: MEM_BEGIN, MEM_DATA blocks, then MEM_END with the entry point)
// and waits for its "OHAI". Once that has come the link takes the stub's
// replies. Nothing when the stub runs; else why it did not start (the ROM
// refused a step, no reply or greeting came in time): the chip is then in
// no state to go on with and needs a reset into its loader. Only a port
// that failed fails.
RunOutcome<std::optional<std::string>> start_stub(LoaderLink& link, const FlasherStub& stub);

// Tests and the benchmark that measure the ROM loader's own way set this to
// 1: no stub is loaded and the whole run talks to the ROM. Anything else, or
// unset, changes nothing.
inline constexpr const char* kTestRomPathVariable = "TOLVANE_FLASHER_TEST_ROM_PATH";
bool rom_path_forced(const char* setting);
