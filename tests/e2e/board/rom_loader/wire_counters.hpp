#pragma once

// What crossed the wire, by direction and rate, and the erase and write time
// the chip spent: enough for a benchmark to compute the least time a
// flashing can take (bytes x 10 / baud + erase and write time). Written to a file whole (through a
// rename) once the wire has been quiet for a few milliseconds after a change:
//
//   rx 115200 1234          bytes the board received at that host rate
//   tx 460800 567           bytes the board sent at that chip rate
//   rx-garbage 460800 12    of those received, bytes the chip could not read
//                           (host and chip at different rates)
//   tx-garbage 115200 3     of those sent, bytes the host could not read
//   erased-sectors 1024
//   erase-seconds 0.000000  simulated erase time
//   write-seconds 0.000000  simulated time programming the flash
//   wire-seconds 1.234567   sum of bytes x 10 / rate over rx and tx

#include <cstdint>
#include <map>
#include <string>

class WireCounters {
public:
    explicit WireCounters(std::string file) : file_(std::move(file)) {}

    void received(std::uint32_t rate, std::size_t bytes, bool garbage);
    void sent(std::uint32_t rate, std::size_t bytes, bool garbage);
    void erased(std::uint32_t sectors, double seconds);
    void wrote(double seconds);

    bool dirty() const { return dirty_; }
    // Rewrites the file if anything changed since the last save.
    void save();

private:
    std::string file_;
    std::map<std::uint32_t, std::uint64_t> rx_, tx_, rx_garbage_, tx_garbage_;
    std::uint64_t erased_sectors_ = 0;
    double erase_seconds_ = 0;
    double write_seconds_ = 0;
    bool dirty_ = true;
};
