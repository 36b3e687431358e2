/* Internal hook of the key pair: only tests use it. */
#ifndef SONAVERA_TOOLS_TOOLS_RSA_PRIVATE_H
#define SONAVERA_TOOLS_TOOLS_RSA_PRIVATE_H

#include <glib.h>

G_BEGIN_DECLS

/* Forgets the cached key texts, so the next tools_rsa_load_keys() reads the files again. */
void _tools_rsa_forget_keys_for_tests(void);

G_END_DECLS

#endif
