/* Descriptor helpers shared by the platform library and the tools library: whole writes and
 * file locks that survive signals, and file locks that nobody else can hold up for ever. */
#ifndef SONAVERA_TOOLS_TOOLS_IO_PRIVATE_H
#define SONAVERA_TOOLS_TOOLS_IO_PRIVATE_H

#include <glib.h>
#include <sys/types.h>

G_BEGIN_DECLS

/* Writes all length bytes, again after a short write or one interrupted by a signal; at the
 * given offset (pwrite) when offset is 0 or more, else at the descriptor's position. Answers
 * the number of bytes written: length, or fewer after an error (errno tells which) or when the
 * descriptor takes no more. Uses neither the allocator nor locks, so a signal handler may call it. */
gsize _tools_write_all(int fd, const void *data, gsize length, goffset offset);

/* flock(), again when interrupted by a signal: 0, or -1 with errno. */
int _tools_flock(int fd, int operation);

/* Takes the flock lock (LOCK_SH or LOCK_EX) without ever waiting longer than timeout_us
 * microseconds: non-blocking attempts with short pauses between them. 0, or -1 with errno
 * (EWOULDBLOCK when someone else held the lock for the whole time). A timeout of 0 tries once. */
int _tools_flock_within(int fd, int operation, gint64 timeout_us);

G_END_DECLS

#endif
