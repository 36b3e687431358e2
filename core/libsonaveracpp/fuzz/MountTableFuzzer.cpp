// Arbitrary bytes as the kernel's mount table: reading a line's mount point never fails, and a
// folder name written with the kernel's escapes is found again as it was.

#include <sonaveracpp/Mountable.h>
#include <sonaveracpp/Tracer.h>

#include <cstdint>
#include <cstdlib>

using Morvex::Tools::Mountable;
using Morvex::Tools::String;
using Morvex::Tools::Tracer;

namespace
{

// As the kernel writes a mount point into the table.
String escaped(const String &path)
{
    String text;
    for (char c : path) {
        switch (c) {
        case ' ':
            text += "\\040";
            break;
        case '\t':
            text += "\\011";
            break;
        case '\n':
            text += "\\012";
            break;
        case '\\':
            text += "\\134";
            break;
        default:
            text += c;
        }
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool quiet = [] {
        Tracer::setExternalEntryHandler([](Tracer::Level, const Morvex::Tools::LogBufferEntry &) {});
        return true;
    }();
    (void)quiet;

    const String table(reinterpret_cast<const char *>(data), size);
    (void)Mountable::mountTableLists(table, "/run/mnt/renderer:abc");
    (void)Mountable::mountPointOfLine(table);

    // The input as a folder name: a line holding it escaped lists exactly that folder.
    const String path = table.substr(0, table.find('\0'));
    if (!path.empty() && path.rfind('#', 0) != 0) {
        const String line = "server " + escaped(path) + " cifs ro 0 0";
        if (Mountable::mountPointOfLine(line) != path) {
            abort();
        }
        if (!Mountable::mountTableLists("proc /proc proc rw 0 0\n" + line + "\n", path)) {
            abort();
        }
    }
    return 0;
}
