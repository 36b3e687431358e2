#define G_LOG_DOMAIN "Sonavera:Update"

#include "update/sonavera_update.h"
#include "systems/sonavera_platform.h"

#include <archive.h>
#include <archive_entry.h>
#include <glib/gstdio.h>

#include <errno.h>
#include <fcntl.h>
#include <linux/fb.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace
{

constexpr const char *c_kernelImage = "/tmp/sonavera-update.zImage";
constexpr const char *c_extractDirectory = "/tmp";
constexpr const char *c_indicationCommand = "/sonavera/chassisd/chassis-cli set-indication firmware-update";
constexpr const char *c_stopDaemonCommand = "/etc/init.d/S85chassisd stop";
constexpr const char *c_mcuFlasher = "/sonavera/chassisd/mcu-burn";
constexpr const char *c_componentFlasher = "/sonavera/chassisd/partflash";
constexpr const char *c_darkLedsCommand = "fw_setenv disable_leds 1";
constexpr const char *c_kexec = "/usr/sbin/kexec";
constexpr const char *c_frameBuffer = "/dev/fb0";
constexpr const char *c_kernelCommandLine = "/proc/cmdline";
constexpr const char *c_logLevelVariable = "SONAVERA_LOG_LEVEL";
constexpr const char *c_flasherLogLevel = "notice";
constexpr const char *c_displayText = "--display-text=Updating";
constexpr const char *c_flasherPath = "--path=/tmp";
constexpr unsigned c_kexecDelaySeconds = 3;
constexpr size_t c_archiveBlockSize = 8192;

// Times come from the archive; owner, mode, ACLs and file flags do not: every file is written
// by this process (root) with mode 0600, so a kernel or firmware file is never writable by, nor
// set-uid for, anyone else. Nothing may be written through a symbolic link or outside the tree
// with "..": the files land in the world-writable /tmp.
constexpr int c_extractFlags = ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT;
constexpr mode_t c_extractMode = 0600;

// A wanted path and, once this run has extracted it, the file it wrote there.
struct Wanted {
    std::string path;
    bool extracted = false;
    dev_t device = 0;
    ino_t inode = 0;
};

bool isRegularFileMember(archive_entry *entry)
{
    return (archive_entry_filetype(entry) & AE_IFMT) == AE_IFREG && archive_entry_hardlink(entry) == nullptr;
}

// TRUE when the member's bytes all reached the wanted path; notes the file written there.
bool extractedCompletely(archive *reader, archive_entry *entry, Wanted &wanted)
{
    const char *path = wanted.path.c_str();
    archive_entry_set_perm(entry, c_extractMode);
    const int result = archive_read_extract(reader, entry, c_extractFlags);
    if (result < ARCHIVE_WARN) {
        g_warning("Could not extract %s: %s", path, archive_error_string(reader));
        return false;
    }
    struct stat st;
    if (lstat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
        g_warning("Could not extract %s", path);
        return false;
    }
    if (archive_entry_size_is_set(entry) && st.st_size != archive_entry_size(entry)) {
        g_warning("Could not extract %s: %lld of %lld bytes written", path, (long long)st.st_size,
                  (long long)archive_entry_size(entry));
        return false;
    }
    wanted.extracted = true;
    wanted.device = st.st_dev;
    wanted.inode = st.st_ino;
    return true;
}

// Extracts the wanted members; those that were not extracted keep extracted FALSE.
void extractFiles(const gchar *path, std::vector<Wanted> &wanted)
{
    archive *reader = archive_read_new();
    archive_read_support_format_tar(reader);
    archive_read_support_filter_all(reader);
    if (archive_read_open_filename(reader, path, c_archiveBlockSize) != ARCHIVE_OK) {
        g_warning("Unable to open archive: %s", archive_error_string(reader));
        archive_read_free(reader);
        return;
    }
    if (chdir("/") != 0) {
        g_warning("%s: chdir failed: %s", "extract_files", g_strerror(errno));
        archive_read_free(reader);
        return;
    }
    size_t remaining = wanted.size();
    archive_entry *entry = nullptr;
    while (remaining > 0) {
        const int result = archive_read_next_header(reader, &entry);
        if (result != ARCHIVE_OK && result != ARCHIVE_WARN)
            break;
        const char *name = archive_entry_pathname(entry);
        if (!isRegularFileMember(entry) || !name || strlen(name) < 2 || name[0] != '.')
            continue;
        for (Wanted &w : wanted) {
            if (w.extracted || w.path != name + 1)
                continue;
            if (extractedCompletely(reader, entry, w)) {
                --remaining;
            } else {
                // A partial kernel or firmware file must never be booted or flashed.
                g_unlink(w.path.c_str());
            }
            break;
        }
    }
    archive_read_free(reader);
}

// TRUE while path is still the file this run extracted: a regular file of this process's user
// that nobody else may write, with the extracted inode.
bool isStillExtracted(const Wanted &wanted)
{
    struct stat st;
    return wanted.extracted && lstat(wanted.path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 && st.st_dev == wanted.device && st.st_ino == wanted.inode;
}

// Every wanted path must now be the file this run extracted, or nothing at all. Anything else
// was put there by someone else (a folder that made the extraction fail, say) and could be
// swapped for a file of theirs while the daemon stops. Logs the first such path.
bool wantedPathsAreSound(const std::vector<Wanted> &wanted)
{
    for (const Wanted &w : wanted) {
        struct stat st;
        const bool absent = lstat(w.path.c_str(), &st) != 0 && errno == ENOENT;
        if (absent || isStillExtracted(w))
            continue;
        g_warning("FATAL: %s is not a file extracted from the update", w.path.c_str());
        return false;
    }
    return true;
}

// Runs a flasher with the log level it is given in its own environment.
bool runFlasher(const std::vector<std::string> &command, bool force, const char *name, const char *what)
{
    std::vector<const gchar *> argv;
    for (const auto &word : command)
        argv.push_back(word.c_str());
    if (force)
        argv.push_back("--force");
    argv.push_back(nullptr);
    // Set for the child only: the process's environment may be read by other threads meanwhile.
    gchar **environment = g_environ_setenv(g_get_environ(), c_logLevelVariable, c_flasherLogLevel, FALSE);
    gint status = 0;
    GError *error = nullptr;
    bool ok = g_spawn_sync(nullptr, const_cast<gchar **>(argv.data()), environment, G_SPAWN_DEFAULT, nullptr, nullptr,
                           nullptr, nullptr, &status, &error) &&
              g_spawn_check_wait_status(status, &error);
    g_strfreev(environment);
    if (!ok) {
        if (error->domain == G_SPAWN_EXIT_ERROR)
            g_warning("Updating %s firmware failed, %s exited with code: %d", what, name, error->code);
        else
            g_warning("Updating %s firmware failed: %s", what, error->message);
        g_error_free(error);
    }
    return ok;
}

// A firmware file this run did not extract fails its component as the flasher would (it finds
// no file), without starting the flasher.
bool notExtracted(const char *what, const Wanted &wanted)
{
    g_warning("Updating %s firmware failed: %s was not extracted from the update", what, wanted.path.c_str());
    return false;
}

void runShellCommand(const char *command)
{
    // Fixed command lines; their results are not needed.
    const int status = system(command);
    (void)status;
}

// After a failed flasher the device starts again on its old system. Only returns when the
// process may not restart the system.
void restart()
{
    // A flasher may have left data in the page cache; nothing written so far may be lost.
    fflush(nullptr);
    sync();
    reboot(RB_AUTOBOOT);
    g_warning("Could not restart the system: %s", g_strerror(errno));
}

void blankDisplay()
{
    const int fd = open(c_frameBuffer, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return;
    // A display that cannot be blanked keeps its last picture; the update goes on.
    (void)ioctl(fd, FBIOBLANK, FB_BLANK_POWERDOWN);
    close(fd);
}

gchar *appendArgument(const gchar *updateFile, gint errorAfterNumFiles, gboolean silent)
{
    gchar *cmdline = nullptr;
    GError *error = nullptr;
    if (!g_file_get_contents(c_kernelCommandLine, &cmdline, nullptr, &error)) {
        g_warning("%s", error->message);
        g_error_free(error);
        g_critical("%s: assertion '%s' failed", G_STRFUNC, "cmdline != NULL");
        return nullptr;
    }
    const gsize length = strlen(cmdline);
    if (length > 0 && cmdline[length - 1] == '\n')
        cmdline[length - 1] = '\0';
    gchar *id = g_path_get_basename(updateFile);
    gchar *argument = g_strdup_printf("--append=%s nosmp sonavera-update=%s,%d %s", cmdline, id, errorAfterNumFiles,
                                      silent ? "sv_silent_update" : "");
    g_free(id);
    g_free(cmdline);
    return argument;
}

void bootUpdateKernel(const gchar *updateFile, gint errorAfterNumFiles, gboolean silent)
{
    sync();
    blankDisplay();
    sleep(c_kexecDelaySeconds);
    gchar *append = appendArgument(updateFile, errorAfterNumFiles, silent);
    if (silent && system(c_darkLedsCommand) != 0)
        g_warning("%s: Could not set u-boot environment: %s", "kexec", g_strerror(errno));
    g_message("Calling kexec...");
    const char *argv[] = {c_kexec, "--force", c_kernelImage, append, nullptr};
    fflush(nullptr);
    execv(c_kexec, const_cast<char **>(argv));
    g_warning("%s: execl failed: %s", "kexec", g_strerror(errno));
    g_free(append);
}

} // namespace

extern "C" {

gchar *update_env_set_log_level(const gchar *value, gboolean overwrite)
{
    gchar *previous = g_strdup(g_getenv(c_logLevelVariable));
    if (value && *value)
        g_setenv(c_logLevelVariable, value, overwrite);
    else
        g_unsetenv(c_logLevelVariable);
    return previous;
}

gboolean sonavera_update_mcu(gboolean force)
{
    return runFlasher({c_mcuFlasher, "--no-application-start", c_flasherPath, c_displayText}, force, "mcu-burn", "MCU");
}

gboolean sonavera_update_component(gint component, gboolean force)
{
    const char *word = "<unknown>";
    if (component == 0) {
        word = "dsp";
    } else if (component == 1) {
        word = "hdmi";
    } else {
        g_critical("file %s: line %d (%s): should not be reached", __FILE__, __LINE__, G_STRFUNC);
    }
    return runFlasher({c_componentFlasher, "-c", word, c_flasherPath, c_displayText}, force, "partflash", "component");
}

gboolean sonavera_update_extract(const gchar *update_file, gint error_after_num_files, gboolean silent, gboolean force)
{
    g_return_val_if_fail(update_file != NULL, FALSE);
    if (!g_file_test(update_file, G_FILE_TEST_EXISTS)) {
        g_warning("FATAL: update not found");
        return FALSE;
    }
    runShellCommand(c_indicationCommand);

    const gchar *mcuFirmware = sonavera_get_mcu_firmware_image_filename();
    const gchar *componentFirmware[] = {sonavera_get_component_firmware_image_filename(0),
                                        sonavera_get_component_firmware_image_filename(1)};
    // The kernel first, then the firmware files the hardware type has: MCU, component 0, 1.
    const gchar *firmwareFiles[] = {mcuFirmware, componentFirmware[0], componentFirmware[1]};
    std::vector<Wanted> wanted(1 + G_N_ELEMENTS(firmwareFiles));
    wanted[0].path = c_kernelImage;
    const Wanted *firmware[G_N_ELEMENTS(firmwareFiles)] = {};
    size_t count = 1;
    for (size_t i = 0; i < G_N_ELEMENTS(firmwareFiles); ++i) {
        if (firmwareFiles[i]) {
            wanted[count].path = std::string(c_extractDirectory) + "/" + firmwareFiles[i];
            firmware[i] = &wanted[count++];
        }
    }
    wanted.resize(count); // shrinking leaves the elements, and the pointers to them, in place
    // Only what this image holds may be flashed or booted: files left from an earlier attempt,
    // or placed in /tmp by anyone else, go first.
    for (const Wanted &w : wanted)
        g_unlink(w.path.c_str());
    extractFiles(update_file, wanted);
    if (!wantedPathsAreSound(wanted))
        return FALSE;

    runShellCommand(c_stopDaemonCommand);

    // A flasher runs only on a file this run extracted.
    const char *const what[] = {"MCU", "component", "component"};
    for (size_t i = 0; i < G_N_ELEMENTS(firmware); ++i) {
        if (!firmware[i])
            continue;
        bool flashed = false;
        if (!isStillExtracted(*firmware[i]))
            flashed = notExtracted(what[i], *firmware[i]);
        else if (i == 0)
            flashed = sonavera_update_mcu(force);
        else
            flashed = sonavera_update_component(gint(i - 1), force);
        if (!flashed) {
            restart();
            return FALSE;
        }
    }

    if (isStillExtracted(wanted[0]))
        bootUpdateKernel(update_file, error_after_num_files, silent);
    else
        g_warning("FATAL: Kernel image not found in update");
    return FALSE;
}

} // extern "C"
