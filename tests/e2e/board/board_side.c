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
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

static volatile sig_atomic_t stop_requested;

static void on_stop(int signo)
{
    (void)signo;
    stop_requested = 1;
}

static void die(const char *what)
{
    fprintf(stderr, "fake_board_side: %s: %s\n", what, strerror(errno));
    exit(1);
}

static int write_all(int fd, const void *data, size_t size)
{
    const char *p = data;
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        p += n;
        size -= (size_t)n;
    }
    return 0;
}

static void publish_slave_path(const char *file, const char *slave)
{
    char temp[4096];
    snprintf(temp, sizeof temp, "%s.new", file);
    int fd = open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || write_all(fd, slave, strlen(slave)) != 0 || write_all(fd, "\n", 1) != 0 ||
        close(fd) != 0)
        die("writing the slave path");
    if (rename(temp, file) != 0)
        die("publishing the slave path");
}

static void take_in(const unsigned char *bytes, size_t count, int events_fd, int received_fd)
{
    if (write_all(received_fd, bytes, count) != 0)
        die("recording received bytes");

    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    size_t cap = 64 + 2 * count;
    char *line = malloc(cap);
    if (!line)
        die("allocating");
    int len = snprintf(line, cap, "%lld.%03ld RX ", (long long)now.tv_sec, now.tv_nsec / 1000000);
    for (size_t i = 0; i < count; ++i)
        len += snprintf(line + len, cap - (size_t)len, "%02X", bytes[i]);
    line[len++] = '\n';
    /* One write, so the line lands whole between the library's lines. */
    if (write_all(events_fd, line, (size_t)len) != 0)
        die("recording an event");
    free(line);
}

/* Returns 0 when nothing more is waiting. */
static int read_master(int master, int events_fd, int received_fd)
{
    unsigned char buffer[4096];
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n > 0) {
        take_in(buffer, (size_t)n, events_fd, received_fd);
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

    /* Signals are only let in while waiting in ppoll, so none is lost between
     * checking the flag and going to sleep. */
    sigset_t blocked, wait_mask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGHUP);
    sigprocmask(SIG_BLOCK, &blocked, &wait_mask);
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_stop;
    sigaction(SIGTERM, &action, NULL);
    sigaction(SIGINT, &action, NULL);
    sigaction(SIGHUP, &action, NULL);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() == 1)
        return 0;

    int events_fd = open(events_file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (events_fd < 0)
        die(events_file);
    int received_fd = open(received_file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (received_fd < 0)
        die(received_file);

    int master, slave;
    char slave_name[256];
    struct termios raw;
    memset(&raw, 0, sizeof raw);
    cfmakeraw(&raw);
    cfsetspeed(&raw, B115200);
    if (openpty(&master, &slave, slave_name, &raw, NULL) != 0)
        die("openpty");
    /* Holding the slave open ourselves keeps the master from seeing a hang-up
     * (and poll from spinning on it) whenever the program closes its port. */
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

    publish_slave_path(slave_path_file, slave_name);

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
