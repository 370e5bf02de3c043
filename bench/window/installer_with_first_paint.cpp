// The installer exactly as shipped, listening to its window shell's first
// paint: it prints the moment its welcome page first shows content.

#include <string_view>

#include "first_paint.hpp"
#include "run_installer.hpp"

int main() {
    run_installer([](WindowShell& shell) { shell.on_first_paint([](std::string_view) { print_first_paint_line(); }); });
}
