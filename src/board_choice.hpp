#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "serial_ports.hpp"

// Which of the ports that could be the board is the board, over the whole
// run of the program. One port that could be it is the board. With more than
// one the installer never guesses: a CP210x is just as often a Zigbee stick,
// a 3D printer or the person's own ESP32 project, and opening it or moving
// its lines may reset or wipe it. Told to unplug the Tolvane and plug it in
// again, the person makes it the one port that is new, or that has a new
// USB address, since the last search; that one is then the board for the
// job, its flashing runs and the light test, until it goes away.
//
// Shared by the installation job and the light test of one run (the
// dispatcher owns it); every call may come from another worker thread.

// What one search saw and decided.
struct BoardSearch {
    std::vector<PortEntry> candidates;  // in list order
    std::optional<PortEntry> board;     // none: no candidate, or several and no way to tell
    bool several() const { return candidates.size() > 1; }
    // The candidates but the board.
    std::vector<PortEntry> others() const;
};

class BoardChoice {
public:
    // Decides on the candidates of one listing, and remembers what it takes
    // to recognise a replugged board next time. Notes the candidates and
    // the decision in the run log.
    BoardSearch decide(std::vector<PortEntry> candidates);

private:
    std::mutex mutex_;
    std::optional<PortEntry> chosen_;  // recognised when it was plugged in again
    std::vector<PortEntry> known_;     // the candidates of the last search that found several
};

// A candidate in words a person can tell it apart by: product, maker, USB
// serial number and port, e.g. "CP2102 USB to UART Bridge Controller by
// Silicon Labs, serial 0001, at /dev/ttyUSB0".
std::string describe_device(const PortEntry& entry);

// Several candidates, one after the other, separated by "; ".
std::string describe_devices(const std::vector<PortEntry>& entries);
