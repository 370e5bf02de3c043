/* Notes the moment a program starts and becomes it:
 *
 *   exec_stamp FILE PROGRAM [ARGS...]
 *
 * writes CLOCK_MONOTONIC in nanoseconds to FILE, then executes PROGRAM in
 * this same process, so the time a benchmark counts from is the exec itself
 * and not the starting of a child by its driver. */

#include <stdio.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: exec_stamp FILE PROGRAM [ARGS...]\n");
        return 2;
    }
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    FILE *stamp = fopen(argv[1], "w");
    if (!stamp || fprintf(stamp, "%lld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec) < 0 ||
        fclose(stamp) != 0) {
        perror(argv[1]);
        return 127;
    }
    execv(argv[2], argv + 2);
    perror(argv[2]);
    return 127;
}
