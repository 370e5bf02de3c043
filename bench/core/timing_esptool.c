/* A stand-in for the flashing tool that only says when it ran: the monotonic
 * clock at the top of main and just before it returns, appended to the file
 * named by TOLVANE_BENCH_TOOL_LOG as "start <ns>" and "end <ns>". It does
 * nothing else and exits 0, so the time around it is the caller's alone. */

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static long long monotonic_ns(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
}

static int append_line(int fd, const char* key, long long ns) {
    char line[48];
    const int length = snprintf(line, sizeof line, "%s %lld\n", key, ns);
    return write(fd, line, (size_t)length) == length ? 0 : -1;
}

int main(void) {
    const long long started = monotonic_ns();
    const char* log = getenv("TOLVANE_BENCH_TOOL_LOG");
    if (log == NULL || *log == '\0') return 3;
    const int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return 4;
    if (append_line(fd, "start", started) != 0) return 5;
    /* The descriptor closes with the process. */
    return append_line(fd, "end", monotonic_ns()) == 0 ? 0 : 5;
}
