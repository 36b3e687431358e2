#pragma once

#include <sonavera/tools/tools_preferences_snapshot.h>

namespace Morvex
{
namespace Tools
{

// Decides whether casting is to be active on the household (the cast feature enabled, its terms
// accepted and its account not disabled in the preferences) and on this device (also a cast
// token in the flash record store and hardware that supports casting). Keeps the inputs of the
// last decision and logs a decision only when they change. Main loop only.
class GoogleCastStatusChecker
{
public:
    // With a null snapshot the flags keep their values. Values missing from the snapshot give
    // false for the feature and the terms and true for the account.
    static void setupFlagsFromPreferences(ToolsPreferencesSnapshot *snapshot, bool &featureEnabled, bool &tosAccepted,
                                          bool &accountEnabled);
    // Reads the flash record store; the second argument is left as it is.
    static void setupFlagsFromFlashSafeStorage(bool &tokenAvailable, long &unused);

    bool determineIfGoogleCastShouldBeActiveOnThisSystem(ToolsPreferencesSnapshot *snapshot);
    bool determineIfGoogleCastShouldBeActiveOnThisDevice(ToolsPreferencesSnapshot *snapshot);

    // The token flag of the last decision for this device.
    bool isTokenAvailable() const { return m_tokenAvailable; }

private:
    bool m_statusComputed = false;
    bool m_accountEnabled = false;
    bool m_featureEnabled = false;
    bool m_tosAccepted = false;
    bool m_tokenAvailable = false;
};

} // namespace Tools
} // namespace Morvex
