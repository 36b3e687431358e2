/* Prints the device's identity and answers platform questions through its exit status. */
#include <sonavera/systems/sonavera_platform.h>

#include <stdio.h>
#include <string.h>

/* Every misuse ends here: the text goes to standard error and the exit status is 1, the same
   status a false 'is' or 'has-mcu' answer gives. */
static int usage(void)
{
    fputs("Usage:\n"
          "  sonavera-platform <command>\n"
          "\n"
          "Available commands:\n"
          "  software-version     Prints the software version\n"
          "  model                Prints the model description\n"
          "  model-id             Prints the model ID\n"
          "  device-id            Prints the device ID\n"
          "  revision             Prints the hardware revision\n"
          "  hostname             Prints a suggestion for the hostname based on the device model\n"
          "  arch                 Prints the architecture, possible values are arm, armada, geode, imx7\n"
          "  is <platform>        Returns 0 if the device is of the given platform, 1 otherwise\n"
          "                       platform can be pxa300, geode, sue-q240 or sue-q250\n"
          "  has-mcu              Returns 0 if the device has an MCU, 1 otherwise\n",
          stderr);
    return 1;
}

/* A NULL text means the value could not be found. The error is printed unchanged, with its own
   line feed, and the status is 1. */
static int print_or_fail(const char *text, const char *error)
{
    if (!text) {
        fputs(error, stderr);
        return 1;
    }
    printf("%s\n", text);
    return 0;
}

static int arch(void)
{
    /* The tests are tried in this order and the first true one wins. A device that matches none of
       them prints nothing and exits 1. */
    const char *word = NULL;
    if (sonavera_hardware_is_pxa300())
        word = "arm";
    else if (sonavera_hardware_is_sue_q240())
        word = "armada";
    else if (sonavera_hardware_is_geode())
        word = "geode";
    else if (sonavera_hardware_is_sue_q250())
        word = "imx7";
    if (!word)
        return 1;
    printf("%s\n", word);
    return 0;
}

static int is_platform(const char *platform)
{
    /* Maps each word accepted by 'is' to its hardware test. */
    static const struct {
        const char *word;
        gboolean (*test)(void);
    } c_platforms[] = {
        {"pxa300", sonavera_hardware_is_pxa300},
        {"geode", sonavera_hardware_is_geode},
        {"sue-q240", sonavera_hardware_is_sue_q240},
        {"sue-q250", sonavera_hardware_is_sue_q250},
    };
    /* An unknown platform word falls through to the usage text and status 1. */
    for (size_t i = 0; i < G_N_ELEMENTS(c_platforms); ++i)
        if (strcmp(platform, c_platforms[i].word) == 0)
            return c_platforms[i].test() ? 0 : 1;
    return usage();
}

int main(int argc, char **argv)
{
    if (argc < 2)
        return usage();
    const char *command = argv[1];
    /* Counts the arguments after the command: 'is' needs exactly one, and every other command
       needs none. */
    int extra = argc - 2;

    if (strcmp(command, "is") == 0)
        return extra == 1 ? is_platform(argv[2]) : usage();
    if (extra != 0)
        return usage();

    if (strcmp(command, "software-version") == 0)
        return print_or_fail(sonavera_get_software_version(), "ERROR: Could not determine software version\n");
    if (strcmp(command, "model") == 0)
        return print_or_fail(sonavera_get_hardware_description(), "ERROR: Could not determine model\n");
    if (strcmp(command, "model-id") == 0) {
        /* The type and the revision are printed as numbers, and these commands always exit 0. */
        printf("%u\n", (unsigned)sonavera_get_hardware_type());
        return 0;
    }
    if (strcmp(command, "device-id") == 0)
        return print_or_fail(sonavera_get_device_id(), "ERROR: Could not determine device ID\n");
    if (strcmp(command, "revision") == 0) {
        printf("%u\n", (unsigned)sonavera_get_hardware_revision());
        return 0;
    }
    if (strcmp(command, "hostname") == 0) {
        /* The suggestion comes from the hardware type. Without one, 'unknown' is still printed,
           but the status is 1. */
        const char *hostname = sonavera_get_hostname_from_type(sonavera_get_hardware_type());
        printf("%s\n", hostname ? hostname : "unknown");
        return hostname ? 0 : 1;
    }
    if (strcmp(command, "arch") == 0)
        return arch();
    if (strcmp(command, "has-mcu") == 0) {
        /* Exit status 0 for the three hardware type families tested, 1 for any other type. */
        gint type = sonavera_get_hardware_type();
        return sonavera_hardware_type_is_sue_q250(type) || sonavera_hardware_type_is_soundbar(type) ||
                       sonavera_hardware_type_is_soundbase(type)
                   ? 0
                   : 1;
    }
    /* An unknown command also ends in the usage text. */
    return usage();
}
