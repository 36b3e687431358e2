#include <sonaveracpp/ConfigFile.h>

#include <sonaveracpp/CPointer.h>

#include <sonavera/tools/tools_io_private.h>

#include <glib.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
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

// Writers of one temporary name in this process take turns: one must
// not rename the other's half-written file into place. Entries live while a writer uses them.
class PathLocks
{
public:
    class Held
    {
    public:
        Held(PathLocks &locks, const std::string &path) : m_locks(locks), m_path(path)
        {
            std::shared_ptr<std::mutex> mutex;
            {
                std::lock_guard<std::mutex> guard(m_locks.m_mutex);
                auto &entry = m_locks.m_paths[path];
                if (!entry.first) {
                    entry.first = std::make_shared<std::mutex>();
                }
                ++entry.second;
                mutex = entry.first;
            }
            m_lock = std::unique_lock<std::mutex>(*mutex);
            m_held = std::move(mutex);
        }
        ~Held()
        {
            m_lock.unlock();
            std::lock_guard<std::mutex> guard(m_locks.m_mutex);
            auto found = m_locks.m_paths.find(m_path);
            if (found != m_locks.m_paths.end() && --found->second.second == 0) {
                m_locks.m_paths.erase(found);
            }
        }
        Held(const Held &) = delete;
        Held &operator=(const Held &) = delete;

    private:
        PathLocks &m_locks;
        std::string m_path;
        std::shared_ptr<std::mutex> m_held;
        std::unique_lock<std::mutex> m_lock;
    };

private:
    std::mutex m_mutex;
    std::map<std::string, std::pair<std::shared_ptr<std::mutex>, unsigned>> m_paths;
};

PathLocks &pathLocks()
{
    static PathLocks *s_locks = new PathLocks;
    return *s_locks;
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
    PathLocks::Held turn(pathLocks(), temporary);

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

    // From here on a failure leaves neither the descriptor nor the temporary file behind.
    auto fail = [&](const std::string &what) {
        const int error = errno;
        if (fd >= 0) {
            ::close(fd);
        }
        ::unlink(temporary.c_str());
        throwWriteError(what, error);
    };

    if (::fchmod(fd, mode & 07777) != 0) {
        fail("set permissions of file " + quoted(temporary));
    }
    if (_tools_write_all(fd, contents.data(), contents.size(), -1) != contents.size()) {
        fail("write to file " + quoted(temporary));
    }
    // The data must be on disk before the rename makes it the file's contents; otherwise a power
    // cut may leave an empty or partial file under the real name.
    if (::fsync(fd) != 0) {
        fail("sync file " + quoted(temporary));
    }
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0) {
        fail("close file " + quoted(temporary));
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        fail("rename file " + quoted(temporary) + " to " + quoted(path));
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
