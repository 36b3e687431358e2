// Walks the calling thread's stack with libunwind and hands each frame's procedure name, offset
// and module file to a callback. addBacktraceEntryToBuffer is such a callback: it formats each
// frame as a line of a fixed-capacity SonaveraBacktraceText and reuses one demangling buffer from
// frame to frame. sonavera_backtrace_text_init must come before the walk, and
// sonavera_backtrace_text_clear after it to free that buffer.
#define G_LOG_DOMAIN "Sonavera:Trace"

#include "trace/sonavera_trace.h"
#include "trace/sonavera_trace_private.h"

#define UNW_LOCAL_ONLY
#include <libunwind.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <dlfcn.h>

namespace
{

// Used when max_frames is negative; a max_frames of zero reports nothing at all.
constexpr int c_defaultMaxFrames = 50;
// The walker's own name buffer starts on the stack at this size and doubles on each cut name: 256,
// 512, 1024, 2048, then 4096, where it stops growing.
constexpr size_t c_walkerNameSize = 256;
constexpr size_t c_walkerNameLimit = 4096;

// Module file of an address, or NULL when the dynamic linker knows none.
const char *moduleOf(unw_word_t address)
{
    Dl_info info;
    // dladdr returns 0 when no loaded object holds the address; an object without a file name
    // counts as none too.
    if (dladdr(reinterpret_cast<void *>(address), &info) == 0 || !info.dli_fname || info.dli_fname[0] == '\0')
        return nullptr;
    return info.dli_fname;
}

} // namespace

// A caller's name_buffer is used as given and never grows, so with it a long name is cut; without
// one the walker grows its own.
void sonavera_backtrace(int max_frames, char *name_buffer, gsize name_buffer_size, SonaveraBacktraceCallback callback,
                        gpointer user_data)
{
    if (max_frames == 0 || !callback)
        return;
    if (max_frames < 0)
        max_frames = c_defaultMaxFrames;

    unw_context_t context;
    unw_cursor_t cursor;
    // Either failure means there is no cursor to step, so no frame is reported.
    if (unw_getcontext(&context) != 0 || unw_init_local(&cursor, &context) != 0)
        return;

    char ownBuffer[c_walkerNameSize];
    char *heapBuffer = nullptr;
    const bool ownsBuffer = !name_buffer || name_buffer_size == 0;
    char *buffer = ownsBuffer ? ownBuffer : name_buffer;
    size_t size = ownsBuffer ? sizeof ownBuffer : name_buffer_size;

    int calls = 0;
    // The cursor starts in this function's own frame; because it steps before the first read, the
    // first frame reported is the caller's.
    while (unw_step(&cursor) > 0) {
        unw_word_t ip = 0;
        if (unw_get_reg(&cursor, UNW_REG_IP, &ip) != 0)
            break;

        const char *name = nullptr;
        unw_word_t offset = 0;
        int truncated = 0;
        for (;;) {
            int rc = unw_get_proc_name(&cursor, buffer, size, &offset);
            if (rc == 0) {
                name = buffer;
                break;
            }
            // Any error other than a too-small buffer leaves name NULL, so the frame is reported
            // by its raw address.
            if (rc != -UNW_ENOMEM)
                break;
            // The name was cut: only the walker's own buffer may grow, and only up to its limit.
            if (ownsBuffer && size * 2 <= c_walkerNameLimit) {
                // The name is fetched again into the doubled buffer on the next pass; when malloc
                // fails, the cut name in the current buffer is used.
                char *bigger = static_cast<char *>(malloc(size * 2));
                if (bigger) {
                    free(heapBuffer);
                    heapBuffer = bigger;
                    buffer = bigger;
                    size *= 2;
                    continue;
                }
            }
            // Makes the cut name a terminated string, and truncated tells the callback it is cut.
            buffer[size - 1] = '\0';
            name = buffer;
            truncated = 1;
            break;
        }

        // Without a name the start of the procedure is unknown; the module still holds the address.
        const guint64 reported = name ? offset : ip;
        // With a name, ip minus offset is the start of the procedure, so the module is looked up
        // at an address inside that procedure.
        const char *module = moduleOf(name ? ip - offset : ip);

        ++calls;
        // A callback that returns 0 ends the walk, as addBacktraceEntryToBuffer does once its text
        // is full.
        if (!callback(name, reported, module, truncated, user_data))
            break;
        if (calls > max_frames)
            break;
    }
    // Frees only a grown buffer; free(NULL) does nothing when the buffer never grew.
    free(heapBuffer);
}

// Allocates nothing: the demangling buffer is made by the first name that demangles.
void sonavera_backtrace_text_init(SonaveraBacktraceText *text)
{
    text->capacity = SONAVERA_BACKTRACE_TEXT_CAPACITY;
    text->length = 0;
    text->name_buffer[0] = '\0';
    text->text[0] = '\0';
    text->demangle_buffer = nullptr;
    text->demangle_length = 0;
}

// Frees only the demangling buffer; the text and its length stay readable.
void sonavera_backtrace_text_clear(SonaveraBacktraceText *text)
{
    free(text->demangle_buffer);
    text->demangle_buffer = nullptr;
    text->demangle_length = 0;
}

// Appends one line per frame to user_data, a SonaveraBacktraceText, and returns 0 to stop the walk
// once the text is full.
int addBacktraceEntryToBuffer(const char *name, guint64 offset, const char *module, int truncated, gpointer user_data)
{
    auto *text = static_cast<SonaveraBacktraceText *>(user_data);
    if (text->length >= text->capacity)
        return 0;

    const char *shown = name;
    // A cut name is shown raw and not demangled.
    if (name && !truncated) {
        int status = 0;
        size_t length = text->demangle_length;
        // __cxa_demangle may reallocate the buffer it is given; the returned pointer and its new
        // size are kept for the next frame. On failure, shown stays the raw name.
        char *demangled = abi::__cxa_demangle(name, text->demangle_buffer, &length, &status);
        if (status == 0 && demangled) {
            text->demangle_buffer = demangled;
            text->demangle_length = length;
            shown = demangled;
        }
    }

    const size_t room = text->capacity - text->length;
    const int written = snprintf(text->text + text->length, room, "  %s +%llu from %s\n", shown ? shown : "??",
                                 static_cast<unsigned long long>(offset), module ? module : "??");
    // On overflow the text is cut and terminated, and length is set to capacity so that every
    // later call returns at the first check.
    if (written < 0 || static_cast<size_t>(written) >= room) {
        text->text[text->capacity - 1] = '\0';
        text->length = text->capacity;
        return 0;
    }
    text->length = static_cast<guint16>(text->length + written);
    return 1;
}
