#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "command_bridge.hpp"
#include "outcome.hpp"
#include "shell/app_settings.hpp"
#include "shell/open_target.hpp"
#include "shell/page_files.hpp"

// How a start of the installer stands to one that may already run.
struct InstanceStart {
    enum class Kind {
        first,          // nobody else runs: this start opens the window
        raised_other,   // one runs in this desktop session; its window was brought to the front
        other_running,  // one runs for this user where there is no session to reach it through
    };
    Kind kind = Kind::first;
    // A console line for the run log, when this start could not make sure
    // it is the only one (and goes on as if it were).
    std::string note;
};

// The window shell: the platform's windows and web views around the pages.
// The program creates one, installs its command handler, and hands it the
// main thread with run(). Each platform has one backend (shell/gtk/ on
// Linux); nothing outside a backend includes a GUI toolkit's headers.
class WindowShell {
public:
    virtual ~WindowShell() = default;

    // Names the shell in the start-up failure line.
    virtual std::string_view name() const = 0;

    // Makes this start the person's one installer, before anything else is
    // done: where one already runs, this start must open no window and do
    // no work. Call once, before run(). A failure is the shell's start-up
    // failure. A platform whose applications are single by nature answers
    // `first` at once.
    virtual Outcome<InstanceStart> start_instance(const AppSettings& settings) = 0;

    // The one handler for every host command a page calls; replaces the
    // default one, which knows no command. Call before run().
    virtual void set_command_handler(CommandHandler handler) = 0;

    // Calls `listener` on the main thread, with the window's label, once a
    // window's page has first shown content (its first contentful paint):
    // the moment a person sees the program start. Call before run(); without
    // a listener the pages are not watched at all.
    virtual void on_first_paint(std::function<void(std::string_view window_label)> listener) = 0;

    // Opens the settings' windows over the page files and runs the event loop
    // on the calling thread, which must be the main thread. Returns only when
    // the shell cannot start; otherwise the process ends inside, through
    // end_process().
    virtual Failure run(const AppSettings& settings, std::span<const PageFile> pages,
                        OpenTargetPattern open_target) = 0;

    // Sends event `event` with `payload` to the page of the window labelled
    // `window_label`. Safe from any thread; returns without waiting, and
    // events reach the page in the order they were emitted.
    virtual Outcome<> emit(std::string_view window_label, std::string_view event, std::string payload) = 0;

    // Ends the process at once with `code`.
    [[noreturn]] virtual void exit(int code) = 0;
};

// The backend of the platform the program is built for.
std::unique_ptr<WindowShell> make_window_shell();

// "Error initializing the {name} app: {text}"
std::string startup_failure_line(std::string_view shell_name, const Failure& failure);
