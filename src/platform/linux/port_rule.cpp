#include "platform/port_rules.hpp"

bool keep_linux_port(std::string_view) { return true; }
