/* A DIDL-Lite writer whose document declares the product metadata namespace, so that the objects it
 * makes can carry the product elements. A GValue holding one converts to its document text. */
#ifndef SONAVERA_DLNA_DLNA_DIDL_LITE_WRITER_H
#define SONAVERA_DLNA_DLNA_DIDL_LITE_WRITER_H

#include <glib-object.h>
#include <libgupnp-av/gupnp-av.h>

#include <sonavera/dlna/dlna_didl_lite_object.h>

G_BEGIN_DECLS

#define DLNA_TYPE_DIDL_LITE_WRITER (dlna_didl_lite_writer_get_type())
G_DECLARE_FINAL_TYPE(DlnaDIDLLiteWriter, dlna_didl_lite_writer, DLNA, DIDL_LITE_WRITER, GUPnPDIDLLiteWriter)

DlnaDIDLLiteWriter *dlna_didl_lite_writer_new(void);
DlnaDIDLLiteWriter *dlna_didl_lite_writer_new_with_lang(const gchar *language);

G_END_DECLS

#endif
