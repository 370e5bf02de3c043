#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "outcome.hpp"

// The window a page call came from, as the host side sees it: a label and a
// way to send it named events. The window shell implements it; host code holds
// it only to report to the page that asked.
class WindowHandle {
public:
    virtual ~WindowHandle() = default;

    virtual const std::string& label() const = 0;

    // Queues `payload` for delivery as event `event` to this window's page.
    // Safe from any thread; returns without waiting for the page. Events from
    // one thread reach the page in the order they were emitted.
    virtual Outcome<> emit(std::string_view event, std::string payload) const = 0;

    // Shows the folder holding `file`, with the file selected where the
    // desktop can, in the desktop's file manager; `done` gets the outcome,
    // on the window's thread. Host code alone chooses the file: pages never
    // name one.
    virtual void show_in_file_manager(const std::string& file, std::function<void(Outcome<>)> done) const {
        (void)file;
        done(fail("this window cannot show folders"));
    }
};
