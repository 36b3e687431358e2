/* What the composite evented variables use of their base. */
#ifndef SONAVERA_DLNA_DLNA_EVENTED_VARIABLE_PRIVATE_H
#define SONAVERA_DLNA_DLNA_EVENTED_VARIABLE_PRIVATE_H

#include "dlna/dlna_evented_variable.h"

G_BEGIN_DECLS

/* The value lock: it guards the stored value and the subclass's collected data. */
void _dlna_evented_variable_lock(DlnaEventedVariable *variable);
void _dlna_evented_variable_unlock(DlnaEventedVariable *variable);
/* Marks a change pending and schedules it; call with the value lock held. */
void _dlna_evented_variable_notify(DlnaEventedVariable *variable);

G_END_DECLS

#endif
