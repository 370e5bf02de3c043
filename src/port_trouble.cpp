#include "port_trouble.hpp"

#include "console.hpp"
#include "run_log.hpp"

namespace {

std::optional<PortDiagnosis> report(std::optional<PortDiagnosis> diagnosis) {
    if (!diagnosis) return diagnosis;
    for (const std::string& fact : diagnosis->facts) log_note(fact);
    print_line(diagnosis->line);
    return diagnosis;
}

}  // namespace

std::optional<PortDiagnosis> report_no_board(PortTrouble* trouble) {
    if (!trouble) return std::nullopt;
    return report(trouble->why_no_board());
}

std::optional<PortDiagnosis> report_not_opened(PortTrouble* trouble, const std::string& path, PortOpenProblem problem,
                                               const std::string& failure) {
    if (!trouble) return std::nullopt;
    return report(trouble->why_not_opened(path, problem, failure));
}
