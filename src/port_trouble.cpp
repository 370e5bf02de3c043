#include "port_trouble.hpp"

#include "console.hpp"
#include "run_log.hpp"

void report_port_trouble(const std::optional<PortDiagnosis>& diagnosis) {
    if (!diagnosis) return;
    for (const std::string& fact : diagnosis->facts) log_note(fact);
    print_line(diagnosis->line);
}
