/*
 * Wraps write, pwrite and flock so that interrupted or short calls are retried. It also builds a
 * bounded wait for a lock out of non-blocking flock attempts.
 */
#include "tools/tools_io_private.h"

#include <cerrno>
#include <ctime>
#include <sys/file.h>
#include <unistd.h>

gsize _tools_write_all(int fd, const void *data, gsize length, goffset offset)
{
    const char *bytes = static_cast<const char *>(data);
    gsize done = 0;
    while (done < length) {
        // The offset advances by what is already written, so each retry continues where the last
        // one stopped.
        const ssize_t written = offset >= 0 ? pwrite(fd, bytes + done, length - done, offset + done)
                                            : write(fd, bytes + done, length - done);
        if (written < 0 && errno == EINTR)
            continue;
        // A zero write means the descriptor takes nothing more; any other error ends the loop and
        // leaves errno set.
        if (written <= 0)
            break;
        done += static_cast<gsize>(written);
    }
    return done;
}

int _tools_flock(int fd, int operation)
{
    int result;
    do {
        result = flock(fd, operation);
    } while (result != 0 && errno == EINTR);
    return result;
}

int _tools_flock_within(int fd, int operation, gint64 timeout_us)
{
    // Pauses grow from 50 us to 5 ms: a lock held for a moment by a peer is had at once, one held
    // on purpose costs at most the timeout.
    gint64 pause = 50;
    gint64 waited = 0;
    for (;;) {
        const int result = _tools_flock(fd, operation | LOCK_NB);
        // With a timeout of 1000 us, the pauses are 50, 100, 200, 400 and then 250, which reaches
        // exactly 1000, followed by one last attempt. Errors other than EWOULDBLOCK return at
        // once.
        if (result == 0 || errno != EWOULDBLOCK || waited >= timeout_us)
            return result;
        const gint64 step = pause < timeout_us - waited ? pause : timeout_us - waited;
        const struct timespec delay = {static_cast<time_t>(step / 1000000), static_cast<long>(step % 1000000) * 1000};
        nanosleep(&delay, nullptr);
        waited += step;
        if (pause < 5000)
            pause *= 2;
    }
}
