/*
 * Picks which of the listed ports is the board and notes the outcome in the run log. It tries the
 * board chosen earlier, then the one candidate absent from the remembered list of several, then a
 * sole candidate; if none fits, the search returns without a board. The earlier choice and the
 * remembered list carry over between calls under one mutex. The other functions word devices for
 * the log and for people.
 */
#include "board_choice.hpp"

#include <algorithm>

#include "console.hpp"
#include "port_discovery.hpp"

namespace {

// The same device, plugged in all along: same port, same place on the bus.
// Without an address the port alone cannot tell a replugged device from
// one that stayed, so such a device never counts as plugged in again.
bool same_plugging(const PortEntry& a, const PortEntry& b) {
    // Two missing addresses compare equal, but a missing and a present one do not, so a port whose
    // address becomes readable between searches counts as plugged in anew.
    return a.name == b.name && a.usb_address == b.usb_address;
}

bool among(const PortEntry& entry, const std::vector<PortEntry>& entries) {
    return std::any_of(entries.begin(), entries.end(), [&](const PortEntry& e) { return same_plugging(e, entry); });
}

std::string address_text(const PortEntry& entry) {
    if (!entry.usb_address) return "USB address unknown";
    return "USB bus " + std::to_string(entry.usb_address->bus) + " address " +
           std::to_string(entry.usb_address->address);
}

void note_candidates(const std::vector<PortEntry>& candidates) {
    if (candidates.empty()) return;
    std::string note = "board candidates:";
    for (const PortEntry& c : candidates)
        note += " " + c.name + " (" + address_text(c) + ", product " + render_optional_text(c.product) +
                ", serial number " + render_optional_text(c.serial_number) + ");";
    // Drops the semicolon after the last candidate; the early return above ensures there was one.
    note.pop_back();
    log_note(note);
}

}  // namespace

std::vector<PortEntry> BoardSearch::others() const {
    std::vector<PortEntry> rest;
    // With no board every candidate is returned. Comparing names is enough, as the board is a copy
    // of a candidate.
    for (const PortEntry& c : candidates)
        if (!board || c.name != board->name) rest.push_back(c);
    return rest;
}

BoardSearch BoardChoice::decide(std::vector<PortEntry> candidates) {
    // Held to the end, so that reading the earlier choice and list and replacing them is one step
    // between worker threads.
    std::lock_guard lock(mutex_);
    note_candidates(candidates);
    BoardSearch search{std::move(candidates), std::nullopt};
    const auto find = [&](const PortEntry& wanted) {
        return std::find_if(search.candidates.begin(), search.candidates.end(),
                            [&](const PortEntry& c) { return same_plugging(c, wanted); });
    };

    if (chosen_) {
        // Say the choice was at address 5 and comes back at 6: it is dropped here, and if the
        // remembered list still holds address 5, the check below finds it as the one new device.
        if (const auto still = find(*chosen_); still != search.candidates.end()) {
            search.board = *still;
            log_note("board choice: " + still->name + ", recognised earlier when it was plugged in again");
        } else {
            log_note("board choice: " + chosen_->name + " (" + address_text(*chosen_) +
                     ") is gone, and the choice with it");
            chosen_.reset();
        }
    }
    // With no remembered list every candidate would look new, so nothing can be told from that.
    if (!search.board && search.several() && !known_.empty()) {
        std::vector<const PortEntry*> fresh;
        for (const PortEntry& c : search.candidates)
            if (!among(c, known_)) fresh.push_back(&c);
        // None new means nothing was replugged, and two or more leave it open which is the board.
        if (fresh.size() == 1) {
            chosen_ = *fresh.front();
            search.board = *chosen_;
            log_note("board choice: " + chosen_->name + " (" + address_text(*chosen_) +
                     "), the one candidate plugged in since the last search");
        }
    }
    if (!search.board && search.candidates.size() == 1) {
        // Whatever was known of several is past: a device plugged in next to
        // this one later is no Tolvane plugged in again.
        known_.clear();
        // Not kept as the choice: if a second device appears by the next search, that search finds
        // no board.
        search.board = search.candidates.front();
        log_note("board choice: " + search.board->name + ", the only candidate");
    }
    if (search.several()) {
        // What the next search tells a device plugged in again by.
        known_ = search.candidates;
        if (!search.board)
            log_note("board choice: none; " + std::to_string(search.candidates.size()) +
                     " candidates, and not one alone plugged in again since the last search");
    }
    return search;
}

std::string describe_device(const PortEntry& entry) {
    std::string text = entry.product.value_or("USB serial device");
    if (entry.manufacturer) text += " by " + *entry.manufacturer;
    text += entry.serial_number ? ", serial " + *entry.serial_number : std::string(", no serial number");
    return text + ", at " + entry.name;
}

std::string describe_devices(const std::vector<PortEntry>& entries) {
    std::string text;
    for (const PortEntry& entry : entries) {
        if (!text.empty()) text += "; ";
        text += describe_device(entry);
    }
    return text;
}
