#include "host_speed.hpp"

// termios2 carries the speed as a number, whatever constant or custom rate
// the host chose; <asm/termbits.h> cannot share a file with <termios.h>.
#include <asm/termbits.h>
#include <sys/ioctl.h>

std::uint32_t host_speed(int pty_master) {
    struct termios2 settings {};
    if (::ioctl(pty_master, TCGETS2, &settings) != 0) return 0;
    return settings.c_ospeed;
}
