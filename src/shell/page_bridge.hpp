#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "command_bridge.hpp"
#include "outcome.hpp"
#include "shell/app_settings.hpp"
#include "shell/open_target.hpp"
#include "shell/page_origin.hpp"
#include "window_handle.hpp"

// The read-only facts a page may ask about its window.
struct WindowFacts {
    std::string title;
    double width = 0;   // content area, logical pixels
    double height = 0;
    double scale_factor = 1;
};

// What the bridge needs from the window a message came from. The window
// shell backend implements it; tests use a fake.
class PageHost {
public:
    virtual ~PageHost() = default;
    virtual WindowFacts window_facts() const = 0;
    // Opens an already checked target with the system's default application
    // for its kind, or with the application named `app`.
    virtual Outcome<> open_outside(const std::string& target, const std::optional<std::string>& app) = 0;
    // Ends the process at once with `code`; in the program it never returns.
    virtual void end_process(int code) = 0;
};

// One message a page posted to the host.
struct PageMessage {
    std::optional<std::string> text;  // the posted JSON text; empty when the page posted no string
    std::string page_uri;             // address of the page that posted it
    // The backend found the posted text longer than kMaxRequestBytes and
    // left it unread, so `text` is empty.
    bool text_too_long = false;
};

// The host end of the page-side host module (pages/src/host.ts). A page
// posts one JSON request:
//   {"kind":"invoke","name":N,"args":{...}}      a host command, to the command handler
//   {"kind":"exit","code":C}                     end the process with C
//   {"kind":"open_target","target":T,"app":A}    open T outside after the pattern check
//   {"kind":"query","what":W}                    product_name, version, window_title,
//                                                window_size, scale_factor
// and gets exactly one answer through its responder. Everything else, and
// anything from a page that is not our own, is refused with a readable error
// text; nothing a page sends can stop the program.
class PageBridge {
public:
    PageBridge(const AppSettings& settings, OpenTargetPattern pattern, PageOrigins origins, CommandHandler handler);

    // The largest request read, in bytes: far above anything our pages send
    // (a few hundred bytes), and small enough that reading what a page sent
    // never holds the main thread or its memory for long.
    static constexpr std::size_t kMaxRequestBytes = std::size_t{1} << 20;

    // On the main thread. Command answers may come later, from any thread.
    void handle(const PageMessage& message, PageHost& host, std::shared_ptr<WindowHandle> window,
                std::unique_ptr<Responder> responder) const;

    // Opens `target` outside if the open-target pattern allows it.
    Outcome<> open_target(PageHost& host, const std::string& target, const std::optional<std::string>& app) const;

    const PageOrigins& origins() const { return origins_; }

private:
    AppSettings settings_;
    OpenTargetPattern pattern_;
    PageOrigins origins_;
    CommandHandler handler_;
};

// The handler a shell uses until the program installs its own: every
// command is unknown.
CommandHandler no_command_handler();
