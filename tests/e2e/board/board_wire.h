/*
 * What every board-side helper does with its end of the wire, whatever it
 * plays: the recording helper and the simulated ROM loader both hold a
 * pseudo-terminal's master side, publish its slave path for the launcher, and
 * keep the same record of what the board receives.
 */
#ifndef BOARD_WIRE_H
#define BOARD_WIRE_H

#include <signal.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Opens a raw pty at 115200 Bd: master non-blocking, both close-on-exec.
 * The caller keeps the slave open too, so that the master never sees a
 * hang-up (and poll never spins on one) whenever the program closes its port.
 * Returns 0, or -1 with errno set. */
int board_open_pty(int *master, int *slave, char *slave_name, size_t name_size);

/* Writes the slave's path to FILE through a temporary name and a rename, so
 * readers never see half of it. Returns 0, or -1 with errno set. */
int board_publish_slave_path(const char *file, const char *slave_name);

/* Records received bytes: the raw bytes in RECEIVED_FD, and one line
 * "<monotonic seconds> RX <hex bytes>" in EVENTS_FD, written whole so that it
 * lands between the modem-line library's lines. Returns 0, or -1. */
int board_take_in(const unsigned char *bytes, size_t count, int events_fd, int received_fd);

/* Blocks SIGTERM, SIGINT and SIGHUP, routes them to a flag the caller polls,
 * asks for SIGTERM when the parent dies, and fills WAIT_MASK with the mask
 * that lets them in (for ppoll, so none is lost between checking the flag and
 * going to sleep). Returns 0, or -1 when the parent is already gone. */
int board_catch_stop_signals(volatile sig_atomic_t *stop_flag, sigset_t *wait_mask);

/* Opens a record file for appending (created if missing); -1 on failure. */
int board_open_record(const char *path);

#ifdef __cplusplus
}
#endif

#endif
