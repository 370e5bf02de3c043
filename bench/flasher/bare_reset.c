/* The least a flashing tool can do before its first byte reaches the
 * board, as the floor of the flasher's start-up: open the port raw at the
 * ROM's 115200 Bd, reset the chip into its loader through DTR and RTS with
 * the same holds (100 ms in reset, 50 ms with IO0 low), send one SYNC.
 *
 *   bare_reset PORT
 *
 * Plain C with nothing but the C library, linked dynamically like the
 * flasher, since the test board's modem lines come from a preloaded
 * library. */

#include <fcntl.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

static int line(int fd, unsigned long request, int bit)
{
    return ioctl(fd, request, &bit);
}

static void hold(long milliseconds)
{
    struct timespec left = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0) {
    }
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: bare_reset PORT\n");
        return 2;
    }
    int fd = open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    struct termios settings;
    if (fd < 0 || tcgetattr(fd, &settings) != 0) {
        perror(argv[1]);
        return 1;
    }
    cfmakeraw(&settings);
    cfsetispeed(&settings, B115200);
    cfsetospeed(&settings, B115200);
    settings.c_cflag |= CLOCAL | CREAD;
    if (tcsetattr(fd, TCSANOW, &settings) != 0) {
        perror("tcsetattr");
        return 1;
    }
    /* EN = not (RTS and not DTR), IO0 = not (DTR and not RTS). */
    if (line(fd, TIOCMBIC, TIOCM_DTR) != 0 || line(fd, TIOCMBIS, TIOCM_RTS) != 0) {
        perror("modem lines");
        return 1;
    }
    hold(100);
    line(fd, TIOCMBIS, TIOCM_DTR);
    line(fd, TIOCMBIC, TIOCM_RTS);
    hold(50);
    line(fd, TIOCMBIC, TIOCM_DTR);

    /* SLIP frame of a SYNC request: direction 0, opcode 8, 36 data bytes,
     * checksum 0, then 07 07 12 20 and 32 times 0x55. */
    unsigned char frame[2 + 8 + 36] = {0xC0, 0x00, 0x08, 36, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07, 0x07, 0x12, 0x20};
    for (int i = 13; i < 45; ++i)
        frame[i] = 0x55;
    frame[45] = 0xC0;
    if (write(fd, frame, sizeof frame) != (ssize_t)sizeof frame) {
        perror("write");
        return 1;
    }
    close(fd);
    return 0;
}
