#include <sonaveracpp/ConfigFile.h>

#include <sonaveracpp/CPointer.h>

#include <glib.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Morvex
{
namespace Tools
{

ConfigFile::NoSuchFileException::~NoSuchFileException() = default;

namespace
{

// what: the action and its file, e.g. "rename file 'a' to 'b'".
[[noreturn]] void throwWriteError(const std::string &what, int error)
{
    throw std::runtime_error("ConfigFile::write(): unable to " + what + ": " + g_strerror(error));
}

std::string quoted(const std::string &file)
{
    return "'" + file + "'";
}

// Makes a rename in this directory durable.
void syncDirectory(const std::string &directory)
{
    int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        throwWriteError("open directory " + quoted(directory), errno);
    }
    if (::fsync(fd) != 0) {
        int error = errno;
        ::close(fd);
        throwWriteError("sync directory " + quoted(directory), error);
    }
    ::close(fd);
}

} // namespace

void ConfigFile::write(const String &path, const String &contents, unsigned mode)
{
    UniqueGChars<char> directory(g_path_get_dirname(path.c_str()));
    // A failure here shows up as a failing open below.
    g_mkdir_with_parents(directory.get(), 0755);

    const String temporary = getPathForTemporaryFile(path);

    // The temporary name is predictable, so never write through whatever already sits there
    // (a left-over of a failed write, or a link planted by someone else): remove it and create
    // a fresh file.
    // An unlink failure other than a missing file makes the exclusive open below fail and report.
    ::unlink(temporary.c_str());
    int fd;
    do {
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 07777);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        throwWriteError("open file " + quoted(temporary) + " for writing", errno);
    }

    auto fail = [&](const char *what) {
        int error = errno;
        ::close(fd);
        throwWriteError(what + (" " + quoted(temporary)), error);
    };

    if (::fchmod(fd, mode & 07777) != 0) {
        fail("set permissions of file");
    }

    const char *data = contents.data();
    size_t left = contents.size();
    while (left > 0) {
        ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("write to file");
        }
        data += written;
        left -= static_cast<size_t>(written);
    }

    // The data must be on disk before the rename makes it the file's contents; otherwise a power
    // cut may leave an empty or partial file under the real name.
    if (::fsync(fd) != 0) {
        fail("sync file");
    }
    if (::close(fd) != 0) {
        throwWriteError("close file " + quoted(temporary), errno);
    }

    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        throwWriteError("rename file " + quoted(temporary) + " to " + quoted(path), errno);
    }

    syncDirectory(directory.get());
}

String ConfigFile::read(const String &path)
{
    gchar *data = nullptr;
    gsize length = 0;
    CPointer<GError> error;
    if (!g_file_get_contents(path.c_str(), &data, &length, error.assign())) {
        if (error && error->domain == G_FILE_ERROR && error->code == G_FILE_ERROR_NOENT) {
            throw NoSuchFileException("ConfigFile::read(): no such file '" + path + "'");
        }
        throw std::runtime_error("ConfigFile::read(): unable to read from file '" + path +
                                 "': " + (error ? error->message : "unknown error"));
    }
    UniqueGChars<char> owned(data);
    return String(std::string(owned.get(), length));
}

String ConfigFile::getPathForTemporaryFile(const String &path)
{
    return String(path + "." + std::to_string(static_cast<long>(::getpid())));
}

} // namespace Tools
} // namespace Morvex
