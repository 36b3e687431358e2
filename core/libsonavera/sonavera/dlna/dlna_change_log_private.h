/* Shared with the tests and the fuzzer. */
#ifndef SONAVERA_DLNA_DLNA_CHANGE_LOG_PRIVATE_H
#define SONAVERA_DLNA_DLNA_CHANGE_LOG_PRIVATE_H

#include <glib.h>

// Appends text to a double-quoted attribute value: unchanged when it is safe there as it stands
// (no '"', no '<', every '&' starting a predefined entity or a character reference), else escaped.
void _dlna_change_log_append_attribute_text(GString *out, const char *text);

#endif
