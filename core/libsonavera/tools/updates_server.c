/* Routing and member copy of the updates server. */
#include "updates_server.h"

#include <archive.h>
#include <archive_entry.h>

#include <stdio.h>
#include <string.h>

UpdatesServerRoute updates_server_route(const char *method, const char *path, const char **member)
{
    /* member is cleared first, so every outcome other than a GET leaves it NULL. */
    if (member)
        *member = NULL;
    if (!method || !path)
        return UPDATES_SERVER_ROUTE_NOT_IMPLEMENTED;
    if (strcmp(method, "HEAD") == 0 && strcmp(path, "/") == 0)
        return UPDATES_SERVER_ROUTE_NO_CONTENT;
    if (strcmp(method, "GET") != 0)
        return UPDATES_SERVER_ROUTE_NOT_IMPLEMENTED;
    if (member)
        *member = path[0] == '/' ? path + 1 : path;
    return UPDATES_SERVER_ROUTE_MEMBER;
}

/* Hands size bytes to the sink in pieces of at most UPDATES_SERVER_PIECE_SIZE. */
static gboolean hand_over(const char *data, size_t size, UpdatesServerSink sink, gpointer user)
{
    /* For example, with a size of 150000 the sink gets pieces of 65536, 65536 and 18928 bytes; the
       first FALSE stops the loop, and the rest is not sent. */
    while (size > 0) {
        const size_t piece = size < UPDATES_SERVER_PIECE_SIZE ? size : UPDATES_SERVER_PIECE_SIZE;
        if (!sink(data, piece, user))
            return FALSE;
        data += piece;
        size -= piece;
    }
    return TRUE;
}

/* The holes of a sparse entry read as zeroes. */
static gboolean hand_over_zeroes(la_int64_t size, UpdatesServerSink sink, gpointer user)
{
    /* This static buffer is zero-initialised, so a hole longer than one block is sent as repeated
       block-sized pieces of it. */
    static const char zeroes[UPDATES_SERVER_BLOCK_SIZE];
    while (size > 0) {
        const size_t piece = size < UPDATES_SERVER_BLOCK_SIZE ? (size_t)size : UPDATES_SERVER_BLOCK_SIZE;
        if (!sink(zeroes, piece, user))
            return FALSE;
        size -= (la_int64_t)piece;
    }
    return TRUE;
}

static UpdatesServerMember copy_entry(struct archive *archive, UpdatesServerSink sink, gpointer user)
{
    /* position is the offset just past the last byte given to the sink. A block whose offset lies
       beyond it follows a sparse hole; for example, a block of 100 bytes at 0 and then a block at
       4196 sends 4096 zeroes between them. */
    la_int64_t position = 0;
    for (;;) {
        const void *block = NULL;
        size_t size = 0;
        la_int64_t offset = 0;
        const int result = archive_read_data_block(archive, &block, &size, &offset);
        if (result == ARCHIVE_EOF)
            return UPDATES_SERVER_MEMBER_COPIED;
        /* ARCHIVE_WARN still counts as data, but a block starting before position would overlap
           bytes already sent, so it fails the copy. */
        if ((result != ARCHIVE_OK && result != ARCHIVE_WARN) || offset < position)
            return UPDATES_SERVER_MEMBER_FAILED;
        if (offset > position && !hand_over_zeroes(offset - position, sink, user))
            return UPDATES_SERVER_MEMBER_REFUSED;
        if (!hand_over(block, size, sink, user))
            return UPDATES_SERVER_MEMBER_REFUSED;
        position = offset + (la_int64_t)size;
    }
}

struct archive *updates_server_open_archive(const char *archive_path)
{
    struct archive *archive = archive_read_new();
    archive_read_support_filter_all(archive);
    archive_read_support_format_all(archive);
    if (archive_read_open_filename(archive, archive_path, UPDATES_SERVER_BLOCK_SIZE) != ARCHIVE_OK) {
        fprintf(stderr, "Unable to open archive: %s\n", archive_error_string(archive));
        archive_read_free(archive);
        return NULL;
    }
    return archive;
}

UpdatesServerMember updates_server_copy_member(const char *archive_path, const char *member, UpdatesServerSink sink,
                                               gpointer user, gboolean debug)
{
    struct archive *archive = updates_server_open_archive(archive_path);
    if (!archive)
        return UPDATES_SERVER_MEMBER_UNREADABLE;
    UpdatesServerMember outcome = UPDATES_SERVER_MEMBER_NOT_FOUND;
    struct archive_entry *entry = NULL;
    for (;;) {
        /* A damaged header ends the walk like the end of the entries. */
        const int result = archive_read_next_header(archive, &entry);
        if (result != ARCHIVE_OK && result != ARCHIVE_WARN)
            break;
        const char *name = archive_entry_pathname(entry);
        /* Entries with another name or another type are skipped without reading their data; the
           next header call moves past them. */
        if (!name || strcmp(name, member) != 0 || archive_entry_filetype(entry) != AE_IFREG)
            continue;
        if (debug)
            fprintf(stderr, "Reading '%s' (%lli bytes) ...\n", name, (long long)archive_entry_size(entry));
        outcome = copy_entry(archive, sink, user);
        if (debug)
            fprintf(stderr, "Done reading '%s'\n", member);
        /* The walk stops at the first match even when the copy failed, so later entries with the
           same name are never tried. */
        break;
    }
    if (outcome == UPDATES_SERVER_MEMBER_NOT_FOUND && debug)
        fprintf(stderr, "Not found in archive: '%s'\n", member);
    /* The archive is freed on every path after a successful open. */
    archive_read_free(archive);
    return outcome;
}
