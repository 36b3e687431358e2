#pragma once

// The owner of a hosted AV service's LastChange log.

#include <sonaveracpp/CPointer.h>
#include <sonaveracpp/String.h>

#include <sonavera/dlna/dlna_change_log.h>

#include <map>

namespace Morvex
{
namespace Tools
{

class BufferedChangeLog
{
public:
    BufferedChangeLog();
    virtual ~BufferedChangeLog();
    BufferedChangeLog(const BufferedChangeLog &) = delete;
    BufferedChangeLog &operator=(const BufferedChangeLog &) = delete;

    // The adopted log, borrowed; null before one is adopted.
    operator DlnaChangeLog *() const { return m_changeLog.get(); }

    // Takes over the caller's reference and releases the log held before; pending changes are
    // dropped.
    void takeChangeLog(DlnaChangeLog *changeLog);

private:
    using PendingChanges = std::map<String, std::map<String, std::map<String, String>>>;

    PendingChanges m_pendingChanges;
    CPointer<DlnaChangeLog> m_changeLog;
};

} // namespace Tools
} // namespace Morvex
