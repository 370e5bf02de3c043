#include "run_installer.hpp"

#include <cstdio>

#include "command_dispatcher.hpp"
#include "console.hpp"
#include "host_services.hpp"
#include "machine_run_log.hpp"
#include "platform/unix/standard_streams.hpp"
#include "process_end.hpp"
#include "shell/app_settings.hpp"
#include "shell/open_target.hpp"
#include "shell/page_files.hpp"
#include "shell/semantic_version.hpp"

void run_installer(const std::function<void(WindowShell&)>& watch) {
    // Before anything is opened, so nothing opened later becomes standard
    // output or error.
    open_closed_standard_streams();
    ignore_broken_pipes();
    end_process_on_termination_signals();
    auto shell = make_window_shell();
    // Before the run log, which a start that only hands over to the running
    // installer does not get: it stages nothing and touches no port.
    const Outcome<InstanceStart> instance = shell->start_instance(app_settings);
    if (instance && instance.value().kind == InstanceStart::Kind::raised_other) {
        print_line("Tolvane Installer is already open; its window was brought to the front");
        end_process(0);
    }
    if (instance && instance.value().kind == InstanceStart::Kind::other_running) {
        print_line("Tolvane Installer is already open for this user; finish or close that window first");
        end_process(0);
    }
    start_machine_run_log(app_settings.package.description, app_settings.package.version);
    if (instance && !instance.value().note.empty()) print_line(instance.value().note);
    shell->set_command_handler(make_command_dispatcher(machine_host_services()));
    if (watch) watch(*shell);

    const Failure failure = [&]() -> Failure {
        if (!instance) return fail(instance.error());
        // Constants that always parse and compile; checked anyway, so a bad
        // edit shows as a start-up failure instead of undefined behaviour.
        if (auto version = parse_semantic_version(app_settings.package.version); !version) return fail(version.error());
        auto pattern = OpenTargetPattern::compile(open_target_pattern);
        if (!pattern) return fail(pattern.error());
        // Returns only when the shell cannot start.
        return shell->run(app_settings, carried_page_files(), std::move(pattern).value());
    }();

    print_line(startup_failure_line(shell->name(), failure));
    end_process(0);
}
