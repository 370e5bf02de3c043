/*
 * Preloaded into processes that talk to the fake board. A Linux pseudo-terminal
 * has no modem lines: TIOCMGET, TIOCMSET, TIOCMBIS and TIOCMBIC fail there
 * with ENOTTY, so libserialport cannot even open one. This library answers
 * those four requests on pty slave descriptors from a line state of its own,
 * and passes every other ioctl through untouched.
 *
 * libserialport re-sets both RTS and DTR to their current levels on every
 * configuration change (sp_open, sp_set_baudrate, sp_set_rts...), so the
 * record tells a change of level from a mere re-set.
 *
 * Environment:
 *   FAKE_BOARD_EVENTS     file that gets one line per line-setting request:
 *                         "<monotonic seconds> RTS true" when it changed the
 *                         line, "... RTS true unchanged" when the line already
 *                         had that level, "... RTS true refused" when it was
 *                         made to fail. The board-side helper appends its
 *                         received bytes to the same file: one timeline.
 *   FAKE_BOARD_FAIL_FILE  file naming, as words, what must fail with EIO:
 *                         RTS, DTR (a request that would change that line;
 *                         re-setting the current level still works, else
 *                         sp_open itself would fail) and GET (TIOCMGET, which
 *                         makes sp_open fail). Read on every request, so a
 *                         test can change it while running.
 *   FAKE_BOARD_LINES_AT_START  words naming the lines asserted at start, of
 *                         RTS and DTR; unset means "DTR" (see below).
 *   FAKE_BOARD2_PORT, FAKE_BOARD2_EVENTS, FAKE_BOARD2_FAIL_FILE
 *                         a second board: requests on the pty behind that
 *                         device path go to its own files and have lines of
 *                         their own; every other pty is the first board's.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

typedef int (*ioctl_fn)(int, unsigned long, ...);

static pthread_mutex_t state_lock = PTHREAD_MUTEX_INITIALIZER;

/* One board's wire as this process sees it. */
struct board {
    const char *events_variable;
    const char *fail_variable;
    /* Starting with RTS released and DTR asserted makes each step of a
     * sequence such as RTS true, DTR false, DTR true, RTS false a visible
     * change, so a test sees a step that is missing. Set on the first
     * request. */
    int modem_lines;
};
static struct board boards[2] = {
    {"FAKE_BOARD_EVENTS", "FAKE_BOARD_FAIL_FILE", -1},
    {"FAKE_BOARD2_EVENTS", "FAKE_BOARD2_FAIL_FILE", -1},
};

static ioctl_fn real_ioctl(void)
{
    static ioctl_fn next;
    if (!next)
        next = (ioctl_fn)dlsym(RTLD_NEXT, "ioctl");
    return next;
}

/* Unix98 pty slaves live on character majors 136 to 143. */
static int is_pty_slave(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return 0;
    unsigned int maj = major(st.st_rdev);
    return maj >= 136 && maj <= 143;
}

static int has_word(const char *text, const char *word)
{
    size_t len = strlen(word);
    for (const char *p = text; (p = strstr(p, word)) != NULL; p += len) {
        int starts = p == text || strchr(" \t\r\n,", p[-1]) != NULL;
        int ends = p[len] == '\0' || strchr(" \t\r\n,", p[len]) != NULL;
        if (starts && ends)
            return 1;
    }
    return 0;
}

static int lines_at_start(void)
{
    const char *words = getenv("FAKE_BOARD_LINES_AT_START");
    if (!words)
        return TIOCM_DTR;
    return (has_word(words, "RTS") ? TIOCM_RTS : 0) | (has_word(words, "DTR") ? TIOCM_DTR : 0);
}

/* The second board when FD is its pty, else the first. */
static struct board *board_of(int fd)
{
    const char *second = getenv("FAKE_BOARD2_PORT");
    struct stat of_fd, of_second;
    if (second && *second && fstat(fd, &of_fd) == 0 && stat(second, &of_second) == 0 &&
        of_fd.st_rdev == of_second.st_rdev)
        return &boards[1];
    return &boards[0];
}

static int told_to_fail(const struct board *board, const char *what)
{
    const char *path = getenv(board->fail_variable);
    if (!path || !*path)
        return 0;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[256];
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0)
        return 0;
    text[n] = '\0';
    return has_word(text, what);
}

/* One write per line with O_APPEND keeps lines whole and in order even with
 * the board-side helper appending to the same file. */
static void record(const struct board *board, const char *line_name, int asserted, const char *note)
{
    const char *path = getenv(board->events_variable);
    if (!path || !*path)
        return;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    char line[96];
    int len = snprintf(line, sizeof line, "%lld.%06ld %s %s%s%s\n", (long long)now.tv_sec,
                       now.tv_nsec / 1000, line_name, asserted ? "true" : "false",
                       *note ? " " : "", note);
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    ssize_t ignored = write(fd, line, (size_t)len);
    (void)ignored;
    close(fd);
}

static void record_request(const struct board *board, const char *line_name, int bit, int wanted, int refused)
{
    const char *note = refused ? "refused" : ((board->modem_lines ^ wanted) & bit) ? "" : "unchanged";
    record(board, line_name, (wanted & bit) != 0, note);
}

static int set_lines(struct board *board, unsigned long request, const int *arg)
{
    int modem_lines = board->modem_lines;
    int touched = (request == TIOCMSET ? (TIOCM_RTS | TIOCM_DTR) : *arg) & (TIOCM_RTS | TIOCM_DTR);
    int wanted;
    if (request == TIOCMSET)
        wanted = *arg;
    else if (request == TIOCMBIS)
        wanted = modem_lines | *arg;
    else
        wanted = modem_lines & ~*arg;

    int changing = (modem_lines ^ wanted) & touched;
    int refused = ((changing & TIOCM_RTS) && told_to_fail(board, "RTS")) ||
                  ((changing & TIOCM_DTR) && told_to_fail(board, "DTR"));
    if (touched & TIOCM_RTS)
        record_request(board, "RTS", TIOCM_RTS, wanted, refused);
    if (touched & TIOCM_DTR)
        record_request(board, "DTR", TIOCM_DTR, wanted, refused);
    if (refused) {
        errno = EIO;
        return -1;
    }
    board->modem_lines = (modem_lines & ~touched) | (wanted & touched);
    return 0;
}

int ioctl(int fd, unsigned long request, ...)
{
    va_list args;
    va_start(args, request);
    void *arg = va_arg(args, void *);
    va_end(args);

    int modem_request = request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS ||
                        request == TIOCMBIC;
    if (!modem_request || !is_pty_slave(fd)) {
        ioctl_fn next = real_ioctl();
        if (!next) {
            errno = ENOSYS;
            return -1;
        }
        return next(fd, request, arg);
    }
    if (!arg) {
        errno = EFAULT;
        return -1;
    }

    struct board *board = board_of(fd);
    pthread_mutex_lock(&state_lock);
    if (board->modem_lines < 0)
        board->modem_lines = lines_at_start();
    int result = 0;
    if (request == TIOCMGET) {
        if (told_to_fail(board, "GET")) {
            errno = EIO;
            result = -1;
        } else {
            *(int *)arg = board->modem_lines;
        }
    } else {
        result = set_lines(board, request, (const int *)arg);
    }
    pthread_mutex_unlock(&state_lock);
    return result;
}
