#include "platform/port_rules.hpp"

bool keep_macos_callout_port(std::string_view port_name) {
    return port_name.find("/dev/cu") != std::string_view::npos;
}
