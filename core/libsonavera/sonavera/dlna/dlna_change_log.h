/* The LastChange variable of an AV service: changes of single state variables, keyed by variable and
 * attribute, sent as one event document per flush, after which the log is empty. */
#ifndef SONAVERA_DLNA_DLNA_CHANGE_LOG_H
#define SONAVERA_DLNA_DLNA_CHANGE_LOG_H

#include <sonavera/dlna/dlna_evented_variable.h>

G_BEGIN_DECLS

#define DLNA_TYPE_CHANGE_LOG (dlna_change_log_get_type())
G_DECLARE_FINAL_TYPE(DlnaChangeLog, dlna_change_log, DLNA, CHANGE_LOG, DlnaEventedVariable)

/* service may be NULL: the log then only collects, for dlna_change_log_finish(). */
DlnaChangeLog *dlna_change_log_new(GUPnPService *service, const gchar *namespace_uri);

/* Values and attributes are written into double-quoted XML attributes: text that is already safe
 * there (escaped DIDL-Lite, say) is kept as it is, anything else is escaped. A later change of the
 * same variable with the same attribute (name and value) replaces an earlier one. */
void dlna_change_log_add(DlnaChangeLog *log, const gchar *variable, const gchar *format, ...) G_GNUC_PRINTF(3, 4);
void dlna_change_log_add_with_attribute(DlnaChangeLog *log, const gchar *variable, const gchar *attribute_name,
                                        const gchar *attribute_value, const gchar *format, ...) G_GNUC_PRINTF(5, 6);
void dlna_change_log_add_boolean(DlnaChangeLog *log, const gchar *variable, gboolean value);
void dlna_change_log_add_boolean_with_attribute(DlnaChangeLog *log, const gchar *variable, const gchar *attribute_name,
                                                const gchar *attribute_value, gboolean value);
/* value may be NULL, written as the empty text. */
void dlna_change_log_add_literal(DlnaChangeLog *log, const gchar *variable, const gchar *value);
/* The event document as a text value, emptying the log as a flush does; FALSE (value left empty)
 * when the log holds nothing. */
gboolean dlna_change_log_finish(DlnaChangeLog *log, GValue *value);

G_END_DECLS

#endif
