/* Makes sure the device key pair exists: keeps a pair that fits together, else creates one. */
#include <sonavera/tools/tools_rsa.h>

#include <locale.h>
#include <signal.h>
#include <syslog.h>
#include <time.h>

/* SIGINT must not stop the key creation half-way. It stays blocked and is collected between
 * the steps, so its log line is written outside any signal handler. */
static void log_interrupts(const sigset_t *interrupt)
{
    const struct timespec now = {0, 0};
    int signal_number;
    while ((signal_number = sigtimedwait(interrupt, NULL, &now)) > 0)
        syslog(LOG_INFO, "received signal %i", signal_number);
}

int main(void)
{
    setlocale(LC_ALL, "en_US.UTF-8");
    openlog("sonavera-key-creator", LOG_PID | LOG_PERROR, LOG_USER);

    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    sigprocmask(SIG_BLOCK, &interrupt, NULL);
    log_interrupts(&interrupt);

    tools_rsa_static_init();
    if (tools_rsa_load_keys()) {
        syslog(LOG_NOTICE, "using existing keys");
    } else {
        syslog(LOG_NOTICE, "creating new keys");
        log_interrupts(&interrupt);
        tools_rsa_create_keys();
    }
    log_interrupts(&interrupt);
    tools_rsa_static_deinit();
    log_interrupts(&interrupt);

    closelog();
    return 0;
}
