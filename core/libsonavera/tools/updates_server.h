/* What the updates server does with one request, apart from the HTTP server around it: the route
 * of a method and path, and the copy of one archive member. Both are plain functions, so the fuzz
 * target drives them without a server. */
#ifndef SONAVERA_TOOLS_UPDATES_SERVER_H
#define SONAVERA_TOOLS_UPDATES_SERVER_H

#include <glib.h>

struct archive;

G_BEGIN_DECLS

/* The archive library's block size for every open of the archive. */
#define UPDATES_SERVER_BLOCK_SIZE 8192
/* The most member data handed to the sink at once: the archive library's blocks go on whole
 * (uncompressed archives are read 64 KiB at a time), as each hand-over costs the server a write. */
#define UPDATES_SERVER_PIECE_SIZE 65536

typedef enum {
    UPDATES_SERVER_ROUTE_NO_CONTENT = 204,      /* HEAD "/": the monitor's liveness poll */
    UPDATES_SERVER_ROUTE_NOT_IMPLEMENTED = 501, /* every other method, HEAD on another path too */
    UPDATES_SERVER_ROUTE_MEMBER = 200,          /* GET: *member names the archive member */
} UpdatesServerRoute;

/* The route of a request. For a GET, *member points into path: the path without one leading '/'
 * (so "/" asks for the empty name and "//a" for "/a"). A NULL method or path is no GET or HEAD
 * of "/" and gets 501. */
UpdatesServerRoute updates_server_route(const char *method, const char *path, const char **member);

/* Opens the archive with every compression filter and archive format the archive library knows;
 * NULL after printing "Unable to open archive: %s\n" on standard error. Free with
 * archive_read_free(). */
struct archive *updates_server_open_archive(const char *archive_path);

typedef enum {
    UPDATES_SERVER_MEMBER_COPIED,     /* found; all its bytes went to the sink (maybe none) */
    UPDATES_SERVER_MEMBER_NOT_FOUND,  /* no regular-file entry of that name */
    UPDATES_SERVER_MEMBER_UNREADABLE, /* the archive cannot be opened */
    UPDATES_SERVER_MEMBER_FAILED,     /* the member's data could not be read whole */
    UPDATES_SERVER_MEMBER_REFUSED,    /* the sink stopped the copy */
} UpdatesServerMember;

/* Takes size bytes of member data; FALSE stops the copy (the reader went away). */
typedef gboolean (*UpdatesServerSink)(const void *data, gsize size, gpointer user);

/* Copies the data of the first regular-file entry named exactly member (byte for byte) to sink, in
 * pieces of at most UPDATES_SERVER_PIECE_SIZE bytes. Members are found by name only: nothing but
 * archive_path is opened. Prints "Unable to open archive: %s\n" on standard error when the archive
 * cannot be opened, and with debug the reading steps. */
UpdatesServerMember updates_server_copy_member(const char *archive_path, const char *member, UpdatesServerSink sink,
                                               gpointer user, gboolean debug);

G_END_DECLS

#endif
