// The updates server's answer to a request, apart from the HTTP server: arbitrary method and path
// bytes go through the routing and, for a GET, the member lookup over a small fixture archive.
//
// Input: the method, a line feed, then the path (no line feed: the whole input is the method of a
// request with an empty path). The oracle: the answer is 204, 501, 404 or 200, and a 200 carries
// exactly the first regular-file member of the fixture of that name; while the lookup runs, no
// file but the archive is opened (open and openat are taken over by this program).
#include "updates_server.h"

#include <archive.h>
#include <archive_entry.h>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace
{

struct FixtureEntry {
    const char *name;
    unsigned type; // AE_IFREG, AE_IFDIR or AE_IFLNK
    std::string data;
};

// What a naive path join could reach: a file beside the archive.
const char *const c_outside = "outside";

std::vector<FixtureEntry> fixtureEntries()
{
    return {
        {"small.bin", AE_IFREG, std::string(20000, 's')},
        {"dir", AE_IFDIR, ""},
        {"dir/nested.bin", AE_IFREG, "nested"},
        {"twice", AE_IFREG, "first"},
        {"twice", AE_IFREG, "second"},
        {"same", AE_IFDIR, ""},
        {"same", AE_IFREG, "after the directory"},
        {"empty", AE_IFREG, ""},
        {"link", AE_IFLNK, ""},
        {"/abs", AE_IFREG, "absolute"},
        {"../outside", AE_IFREG, "inside after all"},
    };
}

struct Fixture {
    std::string folder;
    std::string archive;
    std::map<std::string, std::string> members; // the first regular file of each name
};

bool s_watching = false;
int s_archiveOpens = 0;
std::vector<std::string> s_strangers;

const Fixture &fixture()
{
    static const Fixture s_fixture = [] {
        Fixture made;
        char folder[] = "/tmp/updates-server-fuzzer-XXXXXX";
        if (!mkdtemp(folder))
            abort();
        made.folder = folder;
        made.archive = made.folder + "/update.cpio";
        FILE *outside = fopen((made.folder + "/" + c_outside).c_str(), "w");
        if (!outside)
            abort();
        fputs("never served", outside);
        fclose(outside);

        // cpio keeps a directory's name as it is, so a directory and a file can share one.
        struct archive *writer = archive_write_new();
        archive_write_set_format_cpio_newc(writer);
        if (archive_write_open_filename(writer, made.archive.c_str()) != ARCHIVE_OK)
            abort();
        for (const FixtureEntry &entry : fixtureEntries()) {
            struct archive_entry *header = archive_entry_new();
            archive_entry_set_pathname(header, entry.name);
            archive_entry_set_filetype(header, entry.type);
            archive_entry_set_perm(header, entry.type == AE_IFDIR ? 0755 : 0644);
            if (entry.type == AE_IFLNK)
                archive_entry_set_symlink(header, (made.folder + "/" + c_outside).c_str());
            archive_entry_set_size(header, static_cast<la_int64_t>(entry.data.size()));
            archive_write_header(writer, header);
            if (!entry.data.empty())
                archive_write_data(writer, entry.data.data(), entry.data.size());
            archive_entry_free(header);
            if (entry.type == AE_IFREG)
                made.members.emplace(entry.name, entry.data);
        }
        archive_write_close(writer);
        archive_write_free(writer);
        return made;
    }();
    return s_fixture;
}

gboolean collect(const void *data, gsize size, gpointer user)
{
    if (size == 0 || size > UPDATES_SERVER_PIECE_SIZE)
        abort();
    static_cast<std::string *>(user)->append(static_cast<const char *>(data), size);
    return TRUE;
}

} // namespace

// Every open while a lookup runs must be of the archive.
extern "C" int open(const char *path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    if (s_watching) {
        if (path == fixture().archive)
            ++s_archiveOpens;
        else
            s_strangers.push_back(path);
    }
    return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

extern "C" int openat(int folder, const char *path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    if (s_watching)
        s_strangers.push_back(path);
    return static_cast<int>(syscall(SYS_openat, folder, path, flags, mode));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const Fixture &archive = fixture();
    const std::string input(reinterpret_cast<const char *>(data), size);
    const size_t split = input.find('\n');
    const std::string method = input.substr(0, split);
    const std::string path = split == std::string::npos ? std::string() : input.substr(split + 1);

    const char *member = nullptr;
    const UpdatesServerRoute route = updates_server_route(method.c_str(), path.c_str(), &member);
    // What a C caller sees of the bytes: up to the first NUL.
    const bool get = strcmp(method.c_str(), "GET") == 0;
    if (route == UPDATES_SERVER_ROUTE_NO_CONTENT) {
        if (strcmp(method.c_str(), "HEAD") != 0 || strcmp(path.c_str(), "/") != 0)
            abort();
        return 0;
    }
    if (route == UPDATES_SERVER_ROUTE_NOT_IMPLEMENTED) {
        if (get || member)
            abort();
        return 0;
    }
    if (route != UPDATES_SERVER_ROUTE_MEMBER || !get || !member)
        abort();

    std::string body;
    s_strangers.clear();
    s_archiveOpens = 0;
    s_watching = true;
    const UpdatesServerMember outcome =
        updates_server_copy_member(archive.archive.c_str(), member, collect, &body, FALSE);
    s_watching = false;
    // The watch itself works: the archive was seen being opened, and nothing else was.
    if (s_archiveOpens != 1 || !s_strangers.empty())
        abort();

    const auto expected = archive.members.find(member);
    switch (outcome) {
    case UPDATES_SERVER_MEMBER_COPIED:
        // An empty member answers 404 like a missing one.
        if (expected == archive.members.end() || body != expected->second)
            abort();
        break;
    case UPDATES_SERVER_MEMBER_NOT_FOUND:
        if (expected != archive.members.end() || !body.empty())
            abort();
        break;
    default:
        // The fixture is whole and readable.
        abort();
    }
    return 0;
}
