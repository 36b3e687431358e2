/* What the server guard judges of a request head, for its tests and fuzzer. */
#ifndef SONAVERA_SYSTEMS_SONAVERA_SERVER_GUARD_PRIVATE_H
#define SONAVERA_SYSTEMS_SONAVERA_SERVER_GUARD_PRIVATE_H

#include <libsoup/soup.h>

G_BEGIN_DECLS

/* Whether a request head with these headers, in this HTTP version, frames its body one way only:
 * no Transfer-Encoding but one lone "chunked" in HTTP/1.1, with no length beside it; otherwise
 * lengths of plain digits that all agree. */
gboolean sonavera_server_guard_framing_is_clear(SoupMessageHeaders *headers, SoupHTTPVersion version);

G_END_DECLS

#endif
