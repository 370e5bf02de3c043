#define _GNU_SOURCE
#include "board_wire.h"

#include <errno.h>
#include <fcntl.h>
#include <pty.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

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

int board_open_pty(int *master, int *slave, char *slave_name, size_t name_size)
{
    char name[256];
    struct termios raw;
    memset(&raw, 0, sizeof raw);
    cfmakeraw(&raw);
    cfsetspeed(&raw, B115200);
    if (openpty(master, slave, name, &raw, NULL) != 0)
        return -1;
    fcntl(*master, F_SETFD, FD_CLOEXEC);
    fcntl(*slave, F_SETFD, FD_CLOEXEC);
    fcntl(*master, F_SETFL, fcntl(*master, F_GETFL) | O_NONBLOCK);
    snprintf(slave_name, name_size, "%s", name);
    return 0;
}

int board_publish_slave_path(const char *file, const char *slave_name)
{
    char temp[4096];
    snprintf(temp, sizeof temp, "%s.new", file);
    int fd = open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    int failed = write_all(fd, slave_name, strlen(slave_name)) != 0 || write_all(fd, "\n", 1) != 0;
    if (close(fd) != 0 || failed)
        return -1;
    return rename(temp, file);
}

int board_take_in(const unsigned char *bytes, size_t count, int events_fd, int received_fd)
{
    if (write_all(received_fd, bytes, count) != 0)
        return -1;

    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    size_t cap = 64 + 2 * count;
    char *line = malloc(cap);
    if (!line)
        return -1;
    int len = snprintf(line, cap, "%lld.%06ld RX ", (long long)now.tv_sec, now.tv_nsec / 1000);
    for (size_t i = 0; i < count; ++i)
        len += snprintf(line + len, cap - (size_t)len, "%02X", bytes[i]);
    line[len++] = '\n';
    int result = write_all(events_fd, line, (size_t)len);
    free(line);
    return result;
}

static volatile sig_atomic_t *stop_target;

static void on_stop(int signo)
{
    (void)signo;
    *stop_target = 1;
}

int board_catch_stop_signals(volatile sig_atomic_t *stop_flag, sigset_t *wait_mask)
{
    stop_target = stop_flag;
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGHUP);
    sigprocmask(SIG_BLOCK, &blocked, wait_mask);
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_stop;
    sigaction(SIGTERM, &action, NULL);
    sigaction(SIGINT, &action, NULL);
    sigaction(SIGHUP, &action, NULL);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    return getppid() == 1 ? -1 : 0;
}

int board_open_record(const char *path)
{
    return open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}
