/*
 * A sound card for tests on machines without one: an alsa-lib external control plug-in whose
 * mixer elements are listed in the table below.
 *
 * Values live in a state file named by SONAVERA_TEST_ALSA_STATE, shared by every process that
 * opens the device with the same environment (the program under test, amixer, a second program).
 * Each write rewrites the file under an exclusive lock; every process watches the file with
 * inotify and reports the elements whose values differ from what it saw last as value events,
 * its own writes included, as a kernel driver reports them to all subscribers. Without the
 * variable the values live in the process and only its own writes are reported.
 *
 * Adding an element is adding a row to c_elements. Elements named in SONAVERA_TEST_ALSA_MISSING
 * (names separated by ';') are not found, as on a card whose driver lacks them.
 */

#include <alsa/asoundlib.h>
#include <alsa/control_external.h>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

/* Upper bound on an element's count. The value arrays of struct state and the temporary arrays in
   the read and write callbacks are sized by it. */
#define MAX_CHANNELS 8
/* An enumeration's item list ends at its first NULL, or after this many entries. */
#define MAX_ITEMS 8
/* Size of tlvCallback's word buffer. A container needs ten words, a single record four. */
#define MAX_TLV_WORDS 16

/* TLV_DB_SCALE and TLV_DB_MINMAX are written out as the TLV type word and match ALSA's numbers 1
   and 4. TLV_CONTAINER is only a marker in the table: tlvCallback writes ALSA's container type 0
   in its place. */
enum {
    TLV_NONE = 0,
    TLV_DB_SCALE = 1,  /* words: min (0.01 dB), step (0.01 dB) */
    TLV_DB_MINMAX = 4, /* words: min, max (0.01 dB) */
    TLV_CONTAINER = 99 /* a dB scale record followed by a min-max record */
};

/* One mixer element. Its index in c_elements plus one is its numid, in findElem and readEvent
   alike. */
struct element {
    const char *name;
    int type; /* SND_CTL_ELEM_TYPE_* */
    /* Number of channels (or bytes, for a bytes element); it must not exceed MAX_CHANNELS. */
    unsigned count;
    /* Only writeInteger checks these bounds. Writes to enumerations and bytes go through their own
       callbacks. */
    long min, max;  /* integers */
    long initial;   /* every channel (the item index of an enumeration) */
    int tlv;        /* TLV_* */
    int tlv0, tlv1; /* the record's two words */
    int tlv2, tlv3; /* the min-max record of a container */
    /* Item names of an enumeration, ended by NULL; the index of the chosen item is what is stored
       as the value. */
    const char *items[MAX_ITEMS];
    /* A nonzero value makes writeValues refuse every write before anything is stored. */
    int failsWrite; /* writes answer -EIO */
};

/* clang-format off */
static const struct element c_elements[] = {
    { "Master Playback Volume", SND_CTL_ELEM_TYPE_INTEGER, 2, 0, 207, 160, TLV_DB_SCALE, -10350, 50, 0, 0, {0}, 0 },
    { "Master Playback Switch", SND_CTL_ELEM_TYPE_BOOLEAN, 1, 0, 1, 1, TLV_NONE, 0, 0, 0, 0, {0}, 0 },
    { "Master Volume", SND_CTL_ELEM_TYPE_INTEGER, 2, 0, 255, 200, TLV_NONE, 0, 0, 0, 0, {0}, 0 },
    { "Master Switch", SND_CTL_ELEM_TYPE_BOOLEAN, 2, 0, 1, 1, TLV_NONE, 0, 0, 0, 0, {0}, 0 },
    { "Channel 1/2 Playback Volume", SND_CTL_ELEM_TYPE_INTEGER, 2, 0, 120, 100, TLV_DB_MINMAX, -6000, 0, 0, 0, {0}, 0 },
    { "Channel 3/4 Playback Volume", SND_CTL_ELEM_TYPE_INTEGER, 2, 0, 255, 100, TLV_NONE, 0, 0, 0, 0, {0}, 0 },
    { "Channel 5/6 Playback Volume", SND_CTL_ELEM_TYPE_INTEGER, 1, 0, 60, 30, TLV_DB_SCALE, -6000, 100, 0, 0, {0}, 0 },
    { "Three Channel Volume", SND_CTL_ELEM_TYPE_INTEGER, 3, 0, 255, 0, TLV_NONE, 0, 0, 0, 0, {0}, 0 },
    { "Ch1 Volume", SND_CTL_ELEM_TYPE_INTEGER, 1, 0, 100, 0, TLV_CONTAINER, -9000, 100, -4000, 2400, {0}, 0 },
    { "Ch2 Volume", SND_CTL_ELEM_TYPE_INTEGER, 1, 0, 100, 0, TLV_DB_SCALE, -2000, 0, 0, 0, {0}, 0 },
    { "Soft Ramp Switch", SND_CTL_ELEM_TYPE_BOOLEAN, 1, 0, 1, 1, TLV_NONE, 0, 0, 0, 0, {0}, 0 },
    { "Zero Cross Switch", SND_CTL_ELEM_TYPE_BOOLEAN, 1, 0, 1, 0, TLV_NONE, 0, 0, 0, 0, {0}, 0 },
    { "Passive mode", SND_CTL_ELEM_TYPE_BOOLEAN, 1, 0, 1, 1, TLV_NONE, 0, 0, 0, 0, {0}, 0 },
    { "Automode GC", SND_CTL_ELEM_TYPE_ENUMERATED, 1, 0, 0, 1, TLV_NONE, 0, 0, 0, 0,
      { "AC no clipping", "AC limited", "Off", NULL }, 0 },
    { "Nx2-1 StMuxSwSlew1coeffname", SND_CTL_ELEM_TYPE_BYTES, 4, 0, 255, 0, TLV_NONE, 0, 0, 0, 0, {0}, 0 },
    { "Broken Switch", SND_CTL_ELEM_TYPE_BOOLEAN, 1, 0, 1, 0, TLV_NONE, 0, 0, 0, 0, {0}, 1 },
    { "Drift compensator", SND_CTL_ELEM_TYPE_INTEGER, 1, -1000, 1000, 0, TLV_NONE, 0, 0, 0, 0, {0}, 0 },
};
/* clang-format on */

#define ELEMENT_COUNT ((int)(sizeof(c_elements) / sizeof(c_elements[0])))

/* State of one opened control handle; it is freed by onClose. */
struct state {
    snd_ctl_ext_t ext;
    /* Filled from SONAVERA_TEST_ALSA_STATE when the device is opened. */
    char path[PATH_MAX]; /* empty: values in the process */
    /* With a state file, this is a cache that loadValues and storeValues refill from the file on
       each read and write. */
    long values[ELEMENT_COUNT][MAX_CHANNELS];
    /* Only collectChanges compares against it, so it matters only when a state file is in use. */
    long seen[ELEMENT_COUNT][MAX_CHANNELS]; /* what was reported last */
    /* Flags rather than counters: several changes to one element before the next readEvent give a
       single event. */
    int pending[ELEMENT_COUNT];             /* value events not yet read */
    /* epollFd is the descriptor handed to alsa-lib. It watches queueFd and, with a state file,
       inotifyFd as well. */
    int epollFd, inotifyFd, queueFd;
};

/* Channels beyond an element's count are set to 0, so whole-row copies and comparisons never meet
   leftover values. */
static void setInitialValues(long values[ELEMENT_COUNT][MAX_CHANNELS])
{
    for (int e = 0; e < ELEMENT_COUNT; ++e) {
        for (unsigned c = 0; c < MAX_CHANNELS; ++c) {
            values[e][c] = c < c_elements[e].count ? c_elements[e].initial : 0;
        }
    }
}

/* The file holds one line per element: its name, a tab and its values separated by blanks. */
static void parseFile(FILE *file, long values[ELEMENT_COUNT][MAX_CHANNELS])
{
    char line[512];
    while (fgets(line, sizeof(line), file)) {
        /* A line without a tab holds no element and is skipped. */
        char *tab = strchr(line, '\t');
        if (!tab) {
            continue;
        }
        *tab = '\0';
        /* Names must match exactly. An unknown name is ignored, and an element missing from the
           file keeps the value the caller put in the array. */
        for (int e = 0; e < ELEMENT_COUNT; ++e) {
            if (strcmp(line, c_elements[e].name) != 0) {
                continue;
            }
            char *cursor = tab + 1;
            for (unsigned c = 0; c < c_elements[e].count; ++c) {
                char *end;
                long v = strtol(cursor, &end, 10);
                /* When a line has fewer numbers than the element has channels, the remaining
                   channels keep their earlier values. */
                if (end == cursor) {
                    break;
                }
                values[e][c] = v;
                cursor = end;
            }
        }
    }
}

/* Writes one line per element with a blank after each value, for example "Master Playback
   Volume\t160 160 \n", into a buffer that holds all rows of the table. */
static void writeFile(int fd, long values[ELEMENT_COUNT][MAX_CHANNELS])
{
    char buffer[16384];
    size_t used = 0;
    for (int e = 0; e < ELEMENT_COUNT; ++e) {
        used += (size_t)snprintf(buffer + used, sizeof(buffer) - used, "%s\t", c_elements[e].name);
        for (unsigned c = 0; c < c_elements[e].count; ++c) {
            used += (size_t)snprintf(buffer + used, sizeof(buffer) - used, "%ld ", values[e][c]);
        }
        used += (size_t)snprintf(buffer + used, sizeof(buffer) - used, "\n");
    }
    /* The file is truncated and the offset rewound before writing, so a shorter new text leaves no
       tail of the old one. */
    if (ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0) {
        ssize_t written = write(fd, buffer, used);
        (void)written;
    }
}

/* Loads the shared values (shared lock), or keeps the process's own. */
static int loadValues(struct state *s)
{
    /* Without a file, s->values is already the only copy of the values. */
    if (!s->path[0]) {
        return 0;
    }
    int fd = open(s->path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -errno;
    }
    /* The shared lock keeps the file from being read while a writer holds the exclusive lock in
       the middle of a rewrite. */
    flock(fd, LOCK_SH);
    FILE *file = fdopen(fd, "r");
    if (!file) {
        close(fd);
        return -ENOMEM;
    }
    /* The values are reset first, so elements missing from the file fall back to their initial
       values and not to stale cached ones. */
    setInitialValues(s->values);
    parseFile(file, s->values);
    fclose(file);
    return 0;
}

/* Replaces one element's values in the shared file (exclusive lock) or in the process. */
static int storeValues(struct state *s, int e, const long *values)
{
    /* There is no inotify without a file, so the event is queued here directly, and only this
       process sees it. */
    if (!s->path[0]) {
        memcpy(s->values[e], values, sizeof(long) * c_elements[e].count);
        s->pending[e] = 1;
        eventfd_write(s->queueFd, 1);
        return 0;
    }
    int fd = open(s->path, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return -errno;
    }
    flock(fd, LOCK_EX);
    /* The parse works on a duplicate descriptor, because fclose closes the descriptor it was
       given, and fd must stay open to keep the lock and to write. */
    FILE *file = fdopen(dup(fd), "r");
    /* Read, change one element, write everything, all under the exclusive lock, so values that
       other processes wrote for other elements are not lost. */
    setInitialValues(s->values);
    if (file) {
        parseFile(file, s->values);
        fclose(file);
    }
    memcpy(s->values[e], values, sizeof(long) * c_elements[e].count);
    writeFile(fd, s->values);
    close(fd); /* the close after writing is what the other processes hear */
    return 0;
}

/* Under the exclusive lock, only the first process to find the file empty writes the initial
   values. The watch is set on the file itself, and writeFile rewrites it in place, so each close
   after a write in any process wakes every watcher. */
static int openStateFile(struct state *s)
{
    int fd = open(s->path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        return -errno;
    }
    flock(fd, LOCK_EX);
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_size == 0) {
        setInitialValues(s->values);
        writeFile(fd, s->values);
    }
    close(fd);
    s->inotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (s->inotifyFd < 0 || inotify_add_watch(s->inotifyFd, s->path, IN_CLOSE_WRITE) < 0) {
        return -errno;
    }
    struct epoll_event event = {.events = EPOLLIN, .data = {.fd = s->inotifyFd}};
    /* Adding the watch to the epoll set makes the single descriptor given to alsa-lib readable
       when the file changes. */
    epoll_ctl(s->epollFd, EPOLL_CTL_ADD, s->inotifyFd, &event);
    return loadValues(s);
}

/* ---- callbacks ---- */

static void onClose(snd_ctl_ext_t *ext)
{
    /* Also runs on a failed open, when inotifyFd may still be -1. */
    struct state *s = ext->private_data;
    if (s->inotifyFd >= 0) {
        close(s->inotifyFd);
    }
    close(s->queueFd);
    close(s->epollFd);
    free(s);
}

/* All rows are counted and listed, including elements named in SONAVERA_TEST_ALSA_MISSING; only
   findElem hides those. */
static int elemCount(snd_ctl_ext_t *ext)
{
    (void)ext;
    return ELEMENT_COUNT;
}

static int elemList(snd_ctl_ext_t *ext, unsigned int offset, snd_ctl_elem_id_t *id)
{
    (void)ext;
    if (offset >= (unsigned)ELEMENT_COUNT) {
        return -EINVAL;
    }
    snd_ctl_elem_id_set_interface(id, SND_CTL_ELEM_IFACE_MIXER);
    snd_ctl_elem_id_set_name(id, c_elements[offset].name);
    return 0;
}

/* Whole-name match against each part between the ';' separators. With "Ch1 Volume;Broken Switch",
   "Ch1 Volume" matches, while "Ch1" does not, because the lengths differ. The variable is read
   again on every call. */
static int isMissing(const char *name)
{
    const char *missing = getenv("SONAVERA_TEST_ALSA_MISSING");
    const size_t length = strlen(name);
    while (missing && *missing) {
        const char *end = strchr(missing, ';');
        const size_t part = end ? (size_t)(end - missing) : strlen(missing);
        if (part == length && strncmp(missing, name, length) == 0) {
            return 1;
        }
        missing = end ? end + 1 : NULL;
    }
    return 0;
}

/* Like a kernel driver, fills in the caller's id completely (the number and the name), so that
 * the value objects of reads and events compare equal for equal values. */
static snd_ctl_ext_key_t findElem(snd_ctl_ext_t *ext, const snd_ctl_elem_id_t *id)
{
    (void)ext;
    int found = -1;
    /* A nonzero numid takes precedence: numid n means row n-1. Zero or a numid beyond the table
       falls back to the name. */
    unsigned numid = snd_ctl_elem_id_get_numid(id);
    if (numid > 0 && numid <= (unsigned)ELEMENT_COUNT) {
        found = (int)numid - 1;
    } else {
        const char *name = snd_ctl_elem_id_get_name(id);
        for (int e = 0; e < ELEMENT_COUNT && found < 0; ++e) {
            if (strcmp(name, c_elements[e].name) == 0) {
                found = e;
            }
        }
    }
    if (found < 0 || isMissing(c_elements[found].name)) {
        return SND_CTL_EXT_KEY_NOT_FOUND;
    }
    /* The const is cast away because the caller's id is completed in place with numid, interface
       and name. */
    snd_ctl_elem_id_t *canonical = (snd_ctl_elem_id_t *)id;
    snd_ctl_elem_id_set_numid(canonical, (unsigned)found + 1);
    snd_ctl_elem_id_set_interface(canonical, SND_CTL_ELEM_IFACE_MIXER);
    snd_ctl_elem_id_set_name(canonical, c_elements[found].name);
    return (snd_ctl_ext_key_t)found;
}

static int getAttribute(snd_ctl_ext_t *ext, snd_ctl_ext_key_t key, int *type, unsigned int *acc, unsigned int *count)
{
    (void)ext;
    /* The key comes from findElem, so it is a valid row index. */
    const struct element *element = &c_elements[key];
    *type = element->type;
    *acc = SND_CTL_EXT_ACCESS_READWRITE;
    /* TLV access is announced only for rows that have dB data. */
    if (element->tlv != TLV_NONE) {
        *acc |= SND_CTL_EXT_ACCESS_TLV_READ | SND_CTL_EXT_ACCESS_TLV_CALLBACK;
    }
    *count = element->count;
    return 0;
}

static int getIntegerInfo(snd_ctl_ext_t *ext, snd_ctl_ext_key_t key, long *imin, long *imax, long *istep)
{
    (void)ext;
    *imin = c_elements[key].min;
    *imax = c_elements[key].max;
    *istep = 0;
    return 0;
}

/* Counts the items up to the first NULL; "Automode GC" gives 3. */
static int getEnumeratedInfo(snd_ctl_ext_t *ext, snd_ctl_ext_key_t key, unsigned int *items)
{
    (void)ext;
    unsigned n = 0;
    while (n < MAX_ITEMS && c_elements[key].items[n]) {
        ++n;
    }
    *items = n;
    return 0;
}

/* A name longer than name_max_len is cut short by snprintf. */
static int getEnumeratedName(snd_ctl_ext_t *ext, snd_ctl_ext_key_t key, unsigned int item, char *name,
                             size_t name_max_len)
{
    unsigned items;
    getEnumeratedInfo(ext, key, &items);
    if (item >= items) {
        return -EINVAL;
    }
    snprintf(name, name_max_len, "%s", c_elements[key].items[item]);
    return 0;
}

/* With a file, every read reloads it, so another process's write is visible even before its event
   has been read. */
static int readValues(snd_ctl_ext_t *ext, snd_ctl_ext_key_t key, long *out)
{
    struct state *s = ext->private_data;
    int err = loadValues(s);
    if (err < 0) {
        return err;
    }
    memcpy(out, s->values[key], sizeof(long) * c_elements[key].count);
    return 0;
}

static int readInteger(snd_ctl_ext_t *ext, snd_ctl_ext_key_t key, long *value)
{
    return readValues(ext, key, value);
}

/* The stored long is the index of the chosen item. */
static int readEnumerated(snd_ctl_ext_t *ext, snd_ctl_ext_key_t key, unsigned int *items)
{
    long values[MAX_CHANNELS];
    int err = readValues(ext, key, values);
    for (unsigned c = 0; err == 0 && c < c_elements[key].count; ++c) {
        items[c] = (unsigned)values[c];
    }
    return err;
}

/* Each stored value is cut to one byte, and at most max_bytes bytes are filled. */
static int readBytes(snd_ctl_ext_t *ext, snd_ctl_ext_key_t key, unsigned char *data, size_t max_bytes)
{
    long values[MAX_CHANNELS];
    int err = readValues(ext, key, values);
    for (unsigned c = 0; err == 0 && c < c_elements[key].count && c < max_bytes; ++c) {
        data[c] = (unsigned char)values[c];
    }
    return err;
}

/* Returns 1 when the element changed (alsa-lib's convention for a write), 0 when it did not. */
static int writeValues(snd_ctl_ext_t *ext, snd_ctl_ext_key_t key, const long *values)
{
    /* A failing element is refused before storeValues is called, so nothing is stored and no event
       is queued. */
    struct state *s = ext->private_data;
    if (c_elements[key].failsWrite) {
        return -EIO;
    }
    int err = storeValues(s, (int)key, values);
    return err < 0 ? err : 1;
}

/* One channel out of range refuses the whole write. For example, 208 for "Master Playback Volume"
   (max 207) gives -EINVAL and leaves both channels unchanged. */
static int writeInteger(snd_ctl_ext_t *ext, snd_ctl_ext_key_t key, long *value)
{
    for (unsigned c = 0; c < c_elements[key].count; ++c) {
        if (value[c] < c_elements[key].min || value[c] > c_elements[key].max) {
            return -EINVAL;
        }
    }
    return writeValues(ext, key, value);
}

/* An index at or beyond the item count is refused; for "Automode GC", item 3 is refused. */
static int writeEnumerated(snd_ctl_ext_t *ext, snd_ctl_ext_key_t key, unsigned int *items)
{
    long values[MAX_CHANNELS];
    unsigned itemCount;
    getEnumeratedInfo(ext, key, &itemCount);
    for (unsigned c = 0; c < c_elements[key].count; ++c) {
        if (items[c] >= itemCount) {
            return -EINVAL;
        }
        values[c] = items[c];
    }
    return writeValues(ext, key, values);
}

/* Bytes beyond max_bytes are stored as 0. Values come from unsigned char, so they always lie
   within 0..255. */
static int writeBytes(snd_ctl_ext_t *ext, snd_ctl_ext_key_t key, unsigned char *data, size_t max_bytes)
{
    long values[MAX_CHANNELS];
    for (unsigned c = 0; c < c_elements[key].count; ++c) {
        values[c] = c < max_bytes ? data[c] : 0;
    }
    return writeValues(ext, key, values);
}

/* Events are queued whether or not anyone has subscribed. */
static void subscribeEvents(snd_ctl_ext_t *ext, int subscribe)
{
    (void)ext;
    (void)subscribe;
}

/* Compares the shared values with what this process reported last and queues the differences. */
static void collectChanges(struct state *s)
{
    /* The inotify descriptor is non-blocking, so this loop drains every queued notification and
       stops at EAGAIN. The file is reloaded only if at least one arrived. */
    char buffer[4096];
    int changed = 0;
    while (read(s->inotifyFd, buffer, sizeof(buffer)) > 0) {
        changed = 1;
    }
    if (!changed || loadValues(s) < 0) {
        return;
    }
    for (int e = 0; e < ELEMENT_COUNT; ++e) {
        if (memcmp(s->values[e], s->seen[e], sizeof(long) * c_elements[e].count) != 0) {
            /* The whole row is copied; channels beyond count are 0 on both sides. */
            memcpy(s->seen[e], s->values[e], sizeof(s->seen[e]));
            s->pending[e] = 1;
        }
    }
}

/* Returns one value event per call, lowest numid first. In file mode, this process's own writes
   arrive here through inotify, because storeValues sets no pending flag then. */
static int readEvent(snd_ctl_ext_t *ext, snd_ctl_elem_id_t *id, unsigned int *event_mask)
{
    struct state *s = ext->private_data;
    if (s->inotifyFd >= 0) {
        collectChanges(s);
    }
    eventfd_t ignored;
    /* Reading resets the eventfd counter to zero. On an empty descriptor the read fails with
       EAGAIN, which is ignored. */
    eventfd_read(s->queueFd, &ignored);
    int found = -1;
    int more = 0;
    for (int e = 0; e < ELEMENT_COUNT; ++e) {
        if (s->pending[e] && found < 0) {
            found = e;
            s->pending[e] = 0;
        } else if (s->pending[e]) {
            more = 1;
        }
    }
    /* For example, with rows 0 and 4 pending, the first call returns numid 1 and writes the
       eventfd again. The second returns numid 5 and leaves the descriptor empty. */
    if (more) {
        /* keeps the descriptor readable, one event per read as a driver gives them */
        eventfd_write(s->queueFd, 1);
    }
    if (found < 0) {
        return -EAGAIN;
    }
    /* The id is filled in the same way as in findElem, so an event's id compares equal to the id
       of a read. */
    snd_ctl_elem_id_clear(id);
    snd_ctl_elem_id_set_numid(id, (unsigned)found + 1);
    snd_ctl_elem_id_set_interface(id, SND_CTL_ELEM_IFACE_MIXER);
    snd_ctl_elem_id_set_name(id, c_elements[found].name);
    *event_mask = SND_CTL_EVENT_MASK_VALUE;
    return 1;
}

static int pollDescriptorsCount(snd_ctl_ext_t *ext)
{
    (void)ext;
    return 1;
}

/* alsa-lib polls only epollFd, which becomes readable when queueFd or inotifyFd has data. */
static int pollDescriptors(snd_ctl_ext_t *ext, struct pollfd *pfds, unsigned int space)
{
    struct state *s = ext->private_data;
    if (space < 1) {
        return 0;
    }
    pfds[0].fd = s->epollFd;
    pfds[0].events = POLLIN;
    pfds[0].revents = 0;
    return 1;
}

/* Passes the epoll descriptor's revents through unchanged. */
static int pollRevents(snd_ctl_ext_t *ext, struct pollfd *pfds, unsigned int nfds, unsigned short *revents)
{
    (void)ext;
    *revents = nfds > 0 ? (unsigned short)pfds[0].revents : 0;
    return 0;
}

static int tlvCallback(snd_ctl_ext_t *ext, snd_ctl_ext_key_t key, int op_flag, unsigned int numid, unsigned int *tlv,
                       unsigned int tlv_size)
{
    (void)ext;
    (void)numid;
    /* Only TLV reads are answered; TLV writes and commands get -ENXIO. */
    if (op_flag != 0) {
        return -ENXIO;
    }
    const struct element *element = &c_elements[key];
    unsigned int words[MAX_TLV_WORDS];
    unsigned n = 0;
    /* For "Ch1 Volume" the words are 0, 32, 1, 8, -9000, 100, 4, 8, -4000, 2400. That is two
       16-byte records inside the container, ten words or 40 bytes in all. */
    if (element->tlv == TLV_CONTAINER) {
        words[n++] = 0; /* container */
        words[n++] = 2 * 16;
        words[n++] = TLV_DB_SCALE;
        words[n++] = 8;
        words[n++] = (unsigned)element->tlv0;
        words[n++] = (unsigned)element->tlv1;
        words[n++] = TLV_DB_MINMAX;
        words[n++] = 8;
        words[n++] = (unsigned)element->tlv2;
        words[n++] = (unsigned)element->tlv3;
    } else {
        /* One record: its type, a length of 8 bytes, and the two words. Negative dB values are
           carried as their two's-complement bit pattern. */
        words[n++] = (unsigned)element->tlv;
        words[n++] = 8;
        words[n++] = (unsigned)element->tlv0;
        words[n++] = (unsigned)element->tlv1;
    }
    /* tlv_size counts bytes, not words. */
    if (tlv_size < n * sizeof(unsigned int)) {
        return -ENOMEM;
    }
    memcpy(tlv, words, n * sizeof(unsigned int));
    return 0;
}

static const snd_ctl_ext_callback_t c_callbacks = {
    .close = onClose,
    .elem_count = elemCount,
    .elem_list = elemList,
    .find_elem = findElem,
    .get_attribute = getAttribute,
    .get_integer_info = getIntegerInfo,
    .get_enumerated_info = getEnumeratedInfo,
    .get_enumerated_name = getEnumeratedName,
    .read_integer = readInteger,
    .read_enumerated = readEnumerated,
    .read_bytes = readBytes,
    .write_integer = writeInteger,
    .write_enumerated = writeEnumerated,
    .write_bytes = writeBytes,
    .subscribe_events = subscribeEvents,
    .read_event = readEvent,
    .poll_descriptors_count = pollDescriptorsCount,
    .poll_descriptors = pollDescriptors,
    .poll_revents = pollRevents,
};

/* Any configuration field other than comment, type and hint makes the open fail with -EINVAL. */
SND_CTL_PLUGIN_DEFINE_FUNC(sonaveratest)
{
    (void)root;
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, conf)
    {
        snd_config_t *entry = snd_config_iterator_entry(i);
        const char *id;
        if (snd_config_get_id(entry, &id) < 0) {
            continue;
        }
        if (strcmp(id, "comment") == 0 || strcmp(id, "type") == 0 || strcmp(id, "hint") == 0) {
            continue;
        }
        SNDERR("Unknown field %s", id);
        return -EINVAL;
    }

    struct state *s = calloc(1, sizeof(*s));
    if (!s) {
        return -ENOMEM;
    }
    /* Set to -1 before anything can fail, so that onClose knows there is no inotify descriptor to
       close. */
    s->inotifyFd = -1;
    s->epollFd = epoll_create1(EPOLL_CLOEXEC);
    s->queueFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    struct epoll_event event = {.events = EPOLLIN, .data = {.fd = s->queueFd}};
    epoll_ctl(s->epollFd, EPOLL_CTL_ADD, s->queueFd, &event);
    /* With a state file, these values are replaced by the file's contents in openStateFile. */
    setInitialValues(s->values);

    const char *path = getenv("SONAVERA_TEST_ALSA_STATE");
    if (path && *path) {
        snprintf(s->path, sizeof(s->path), "%s", path);
        int err = openStateFile(s);
        if (err < 0) {
            SNDERR("cannot use the state file %s", s->path);
            onClose(&s->ext);
            return err;
        }
    }
    /* The snapshot is taken after loading, so the values present at open are not reported as
       changes. */
    memcpy(s->seen, s->values, sizeof(s->seen));

    s->ext.version = SND_CTL_EXT_VERSION;
    s->ext.card_idx = 0;
    snprintf(s->ext.id, sizeof(s->ext.id), "SonaveraTest");
    snprintf(s->ext.driver, sizeof(s->ext.driver), "sonaveratest");
    snprintf(s->ext.name, sizeof(s->ext.name), "Test mixer");
    snprintf(s->ext.longname, sizeof(s->ext.longname), "Test mixer for the ALSA control layer");
    snprintf(s->ext.mixername, sizeof(s->ext.mixername), "Test mixer");
    /* The epoll descriptor is the single descriptor that alsa-lib polls for this handle. */
    s->ext.poll_fd = s->epollFd;
    s->ext.callback = &c_callbacks;
    s->ext.private_data = s;
    s->ext.tlv.c = tlvCallback;

    int err = snd_ctl_ext_create(&s->ext, name, mode);
    if (err < 0) {
        /* onClose frees the state here. After a successful create, the close callback frees it
           when the handle is closed. */
        onClose(&s->ext);
        return err;
    }
    *handlep = s->ext.handle;
    return 0;
}

/* Exports the open function under the name sonaveratest, the plug-in type that alsa-lib looks up. */
SND_CTL_PLUGIN_SYMBOL(sonaveratest);
