#include "light_test.hpp"

#include <array>
#include <chrono>
#include <cstdint>

#include "console.hpp"
#include "console_texts.hpp"
#include "port_discovery.hpp"

namespace {

// A failing control line is reported and passed over: the device may still
// take the command.
void control_step(const Outcome<>& result, const char* label) {
    if (!result) print_line(std::string(console_text::kControlLineFailed) + label);
}

}  // namespace

Outcome<> test_light_cmd(const HostServices& services, BoardChoice* board) {
    auto port_name = get_available_port(*services.ports, services.keep_port, board);
    if (!port_name) {
        std::string text = console_text::kLightPortFailed + port_name.error();
        print_line(text);
        return with_reason(fail(std::move(text)), report_no_board_found(port_name.failure(), services.port_trouble.get()));
    }

    const SerialSettings settings{};  // 115200 8N1, no flow control, zero write time-out
    auto opened = services.ports->open(port_name.value(), settings);
    if (!opened) {
        const PortOpenProblem problem = opened.failure().port_problem;
        const auto diagnosis =
            report_not_opened(services.port_trouble.get(), port_name.value(), problem, opened.error());
        return with_reason(fail(console_text::kLightNotOpened + opened.error()),
                           report_cause(reason_from(diagnosis, cause_of_port_problem(problem))));
    }
    // Closed when this returns, on every way out.
    const std::unique_ptr<SerialPort> port = std::move(opened).value();

    control_step(port->set_rts(true), "RTS true");
    control_step(port->set_dtr(false), "DTR false");
    control_step(port->set_dtr(true), "DTR true");
    services.pause(std::chrono::seconds(2));
    control_step(port->set_rts(false), "RTS false");

    static constexpr std::array<std::uint8_t, 4> kCommand{'T', 'E', 'S', 'T'};
    if (auto written = port->write_all(kCommand); !written) {
        return with_reason(fail(console_text::kTestNotWritten + written.error()),
                           report_cause(reason_for(FailureCause::test_not_sent)));
    }
    return {};
}
