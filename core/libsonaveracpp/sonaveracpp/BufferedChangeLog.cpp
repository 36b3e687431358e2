/*
 * Owns one adopted change log; adopting another releases the old one and drops the buffered
 * pending changes.
 */
#include <sonaveracpp/BufferedChangeLog.h>

namespace Morvex
{
namespace Tools
{

BufferedChangeLog::BufferedChangeLog() = default;

BufferedChangeLog::~BufferedChangeLog() = default;

void BufferedChangeLog::takeChangeLog(DlnaChangeLog *changeLog)
{
    m_changeLog.reset(changeLog);
    m_pendingChanges.clear();
}

} // namespace Tools
} // namespace Morvex
