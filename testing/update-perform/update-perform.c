/* Performs an update image as the update service does once an update is verified:
 *
 *   update-perform IMAGE ERROR_AFTER_NUM_FILES [--silent] [--force]
 *
 * The sequence restarts the system when a flasher fails and boots a kernel with kexec, so the
 * driver refuses to run unless it is inside a PID namespace other than the first one (where a
 * reboot(2) ends only that namespace) and inside testing/sandbox. Exit status 3 when the
 * sequence returned (the update failed), 2 on bad use. */
#include <sonavera/update/sonavera_update.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

/* The kernel's fixed inode number of the first PID namespace. */
#define FIRST_PID_NAMESPACE_INODE 0xEFFFFFFCu

static int in_private_pid_namespace(void)
{
    struct stat st;
    return stat("/proc/self/ns/pid", &st) == 0 && st.st_ino != FIRST_PID_NAMESPACE_INODE &&
           getenv("SANDBOX_DIR") != NULL;
}

int main(int argc, char **argv)
{
    if (!in_private_pid_namespace()) {
        fputs("update-perform: refusing to run outside testing/sandbox --pid\n", stderr);
        return 2;
    }
    if (argc < 3) {
        fputs("usage: update-perform IMAGE ERROR_AFTER_NUM_FILES [--silent] [--force]\n", stderr);
        return 2;
    }
    gboolean silent = FALSE;
    gboolean force = FALSE;
    for (int i = 3; i < argc; ++i) {
        if (strcmp(argv[i], "--silent") == 0)
            silent = TRUE;
        else if (strcmp(argv[i], "--force") == 0)
            force = TRUE;
        else
            return 2;
    }
    sonavera_update_extract(argv[1], atoi(argv[2]), silent, force);
    return 3;
}
