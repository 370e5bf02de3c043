/*
 * The board's end of the wire: creates a pseudo-terminal, publishes the path
 * of its slave side (which the launcher binds onto the board's device path)
 * and records every byte that arrives on the master side.
 *
 *   fake_board_side --slave-path-file FILE --events FILE --received FILE [--stdin]
 *
 * --slave-path-file  gets the slave's path once the pty is ready (written to a
 *                    temporary name and renamed, so readers never see half)
 * --events           gets "<monotonic seconds> RX <hex bytes>" per read; the
 *                    modem-line library appends its RTS/DTR lines to the same
 *                    file, which makes one timeline of both
 * --received         gets the raw bytes, nothing else
 * --stdin            also end when standard input reaches end of file
 *
 * Ends, after taking in whatever is still buffered, on SIGTERM, SIGINT or
 * SIGHUP, or when the parent dies.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "board_wire.h"

static volatile sig_atomic_t stop_requested;

static void die(const char *what)
{
    fprintf(stderr, "fake_board_side: %s: %s\n", what, strerror(errno));
    exit(1);
}

/* Returns 0 when nothing more is waiting. */
static int read_master(int master, int events_fd, int received_fd)
{
    unsigned char buffer[4096];
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n > 0) {
        if (board_take_in(buffer, (size_t)n, events_fd, received_fd) != 0)
            die("recording received bytes");
        return 1;
    }
    if (n < 0 && errno == EINTR)
        return 1;
    return 0;
}

int main(int argc, char **argv)
{
    const char *slave_path_file = NULL, *events_file = NULL, *received_file = NULL;
    int watch_stdin = 0;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--slave-path-file") && i + 1 < argc)
            slave_path_file = argv[++i];
        else if (!strcmp(argv[i], "--events") && i + 1 < argc)
            events_file = argv[++i];
        else if (!strcmp(argv[i], "--received") && i + 1 < argc)
            received_file = argv[++i];
        else if (!strcmp(argv[i], "--stdin"))
            watch_stdin = 1;
        else {
            fprintf(stderr,
                    "usage: %s --slave-path-file FILE --events FILE --received FILE [--stdin]\n",
                    argv[0]);
            return 2;
        }
    }
    if (!slave_path_file || !events_file || !received_file) {
        fprintf(stderr, "fake_board_side: --slave-path-file, --events and --received are needed\n");
        return 2;
    }

    sigset_t wait_mask;
    if (board_catch_stop_signals(&stop_requested, &wait_mask) != 0)
        return 0;

    int events_fd = board_open_record(events_file);
    if (events_fd < 0)
        die(events_file);
    int received_fd = board_open_record(received_file);
    if (received_fd < 0)
        die(received_file);

    int master, slave;
    char slave_name[256];
    if (board_open_pty(&master, &slave, slave_name, sizeof slave_name) != 0)
        die("openpty");
    if (board_publish_slave_path(slave_path_file, slave_name) != 0)
        die("publishing the slave path");

    struct pollfd watched[2] = {{.fd = master, .events = POLLIN},
                                {.fd = watch_stdin ? STDIN_FILENO : -1, .events = POLLIN}};
    while (!stop_requested) {
        int ready = ppoll(watched, 2, NULL, &wait_mask);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            die("ppoll");
        }
        if (watched[0].revents & POLLIN)
            read_master(master, events_fd, received_fd);
        else if (watched[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
            errno = EIO;
            die("pty master");
        }
        if (watched[1].revents) {
            char scratch[256];
            ssize_t n = read(STDIN_FILENO, scratch, sizeof scratch);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
                break;
        }
    }
    while (read_master(master, events_fd, received_fd)) {
    }
    close(slave);
    close(master);
    close(received_fd);
    close(events_fd);
    return 0;
}
