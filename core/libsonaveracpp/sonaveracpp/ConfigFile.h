#pragma once

#include <sonaveracpp/String.h>

#include <stdexcept>

namespace Morvex
{
namespace Tools
{

// Small files read as a whole and replaced atomically: a reader, or the file system after a power
// cut, sees either the old or the new contents.
class ConfigFile
{
public:
    class NoSuchFileException : public std::runtime_error
    {
    public:
        explicit NoSuchFileException(const std::string &message) : std::runtime_error(message) {}
        ~NoSuchFileException() override;
    };

    // Replaces the file with exactly these bytes and permission bits (whatever the umask).
    // Throws std::runtime_error on failure; the old file is then left as it was, and no
    // temporary file stays behind. Threads of one process writing one path take turns.
    static void write(const String &path, const String &contents, unsigned mode);

    // All bytes of the file. Throws NoSuchFileException when it does not exist, std::runtime_error
    // on any other failure.
    static String read(const String &path);

    // "<path>.<pid>": beside the target, so that the final rename stays on one file system.
    static String getPathForTemporaryFile(const String &path);
};

} // namespace Tools
} // namespace Morvex
