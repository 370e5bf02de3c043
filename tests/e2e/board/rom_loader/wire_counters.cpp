#include "wire_counters.hpp"

#include <cstdio>
#include <fstream>

void WireCounters::received(std::uint32_t rate, std::size_t bytes, bool garbage) {
    rx_[rate] += bytes;
    if (garbage) rx_garbage_[rate] += bytes;
    dirty_ = true;
}

void WireCounters::sent(std::uint32_t rate, std::size_t bytes, bool garbage) {
    tx_[rate] += bytes;
    if (garbage) tx_garbage_[rate] += bytes;
    dirty_ = true;
}

void WireCounters::erased(std::uint32_t sectors, double seconds) {
    if (sectors == 0 && seconds == 0) return;
    erased_sectors_ += sectors;
    erase_seconds_ += seconds;
    dirty_ = true;
}

void WireCounters::wrote(double seconds) {
    if (seconds == 0) return;
    write_seconds_ += seconds;
    dirty_ = true;
}

void WireCounters::save() {
    if (!dirty_) return;
    const std::string temp = file_ + ".new";
    {
        std::ofstream out(temp, std::ios::trunc);
        double wire_seconds = 0;
        const auto rows = [&](const char* name, const std::map<std::uint32_t, std::uint64_t>& counts, bool on_wire) {
            for (auto [rate, bytes] : counts) {
                out << name << ' ' << rate << ' ' << bytes << '\n';
                // A rate of 0 means the host's speed could not be read.
                if (on_wire && rate != 0) wire_seconds += bytes * 10.0 / rate;
            }
        };
        rows("rx", rx_, true);
        rows("tx", tx_, true);
        rows("rx-garbage", rx_garbage_, false);
        rows("tx-garbage", tx_garbage_, false);
        char figures[160];
        std::snprintf(figures, sizeof figures,
                      "erased-sectors %llu\nerase-seconds %.6f\nwrite-seconds %.6f\nwire-seconds %.6f\n",
                      static_cast<unsigned long long>(erased_sectors_), erase_seconds_, write_seconds_, wire_seconds);
        out << figures;
        if (!out) return;
    }
    if (std::rename(temp.c_str(), file_.c_str()) == 0) dirty_ = false;
}
