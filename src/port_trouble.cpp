#include "port_trouble.hpp"

#include "console.hpp"
#include "run_log.hpp"

namespace {

void report(const std::optional<PortDiagnosis>& diagnosis) {
    if (!diagnosis) return;
    for (const std::string& fact : diagnosis->facts) log_note(fact);
    print_line(diagnosis->line);
}

}  // namespace

void report_no_board(PortTrouble* trouble) {
    if (trouble) report(trouble->why_no_board());
}

void report_not_opened(PortTrouble* trouble, const std::string& path, PortOpenProblem problem,
                       const std::string& failure) {
    if (trouble) report(trouble->why_not_opened(path, problem, failure));
}
