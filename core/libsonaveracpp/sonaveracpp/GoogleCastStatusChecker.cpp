/*
 * Reads three cast flags from a preferences snapshot and a token flag from the flash record store,
 * and combines them into an active-or-not result. The last inputs are kept in members, so the
 * notice trace is written only on the first decision or when an input changes. Both decision
 * methods start from the kept flags, so a null snapshot reuses the preference flags of the
 * previous decision. The system and device methods share these members: a device decision can stop
 * a later system decision with equal preference flags from tracing.
 */
#include <sonaveracpp/GoogleCastStatusChecker.h>

#include <sonaveracpp/CPointer.h>
#include <sonaveracpp/FlashSafeStorage.h>
#include <sonaveracpp/Hardware.h>
#include <sonaveracpp/Tracer.h>

#include <sonavera/tools/tools_enum.h>
#include <sonavera/tools/tools_enum_types.h>

namespace Morvex
{
namespace Tools
{

void GoogleCastStatusChecker::setupFlagsFromPreferences(ToolsPreferencesSnapshot *snapshot, bool &featureEnabled,
                                                        bool &tosAccepted, bool &accountEnabled)
{
    if (snapshot == nullptr) {
        return;
    }
    featureEnabled = tools_preferences_snapshot_value_is_true(snapshot, PREFS_PATH_FEATURES, PREFS_OBJECT_FEATURE,
                                                              PREFS_ID_ACCOUNT_GC4A, "Enabled");
    tosAccepted = tools_preferences_snapshot_value_is_true(snapshot, PREFS_PATH_ACCOUNTS, PREFS_OBJECT_ACCOUNT,
                                                           PREFS_ID_ACCOUNT_GC4A, "TosStatus");
    // Defaults to true before the lookup, so a non-zero return from the getter (no AccountState
    // value) leaves the account enabled.
    accountEnabled = true;
    gchar *text = nullptr;
    if (tools_preferences_snapshot_get_value(snapshot, PREFS_PATH_ACCOUNTS, PREFS_OBJECT_ACCOUNT, PREFS_ID_ACCOUNT_GC4A,
                                             "AccountState", &text) == 0) {
        CPointer<char> state(text);
        gint value = 0;
        // A state that is no known nick leaves the account enabled.
        if (tools_enum_get_value_by_nick(preferences_account_state_get_type(), state.get(), &value) &&
            value == ACCOUNT_STATE_DISABLED) {
            accountEnabled = false;
        }
    }
}

void GoogleCastStatusChecker::setupFlagsFromFlashSafeStorage(bool &tokenAvailable, long &)
{
    FlashSafeStorage storage;
    tokenAvailable = storage.hasGc4aAuthToken();
}

bool GoogleCastStatusChecker::determineIfGoogleCastShouldBeActiveOnThisSystem(ToolsPreferencesSnapshot *snapshot)
{
    // Starting from the kept values means a null snapshot, which setupFlagsFromPreferences leaves
    // untouched, repeats the previous decision's flags.
    bool featureEnabled = m_featureEnabled;
    bool tosAccepted = m_tosAccepted;
    bool accountEnabled = m_accountEnabled;
    setupFlagsFromPreferences(snapshot, featureEnabled, tosAccepted, accountEnabled);
    // Computed before the comparison so that the unchanged path returns the same answer, only
    // without the trace.
    const bool result = featureEnabled && tosAccepted && accountEnabled;
    // Example: a second call whose snapshot still gives true, true, true returns true without
    // tracing; if the terms flag turns false, the members are updated and the trace shows RESULT
    // false.
    if (m_statusComputed && featureEnabled == m_featureEnabled && tosAccepted == m_tosAccepted &&
        accountEnabled == m_accountEnabled) {
        return result;
    }
    m_featureEnabled = featureEnabled;
    m_tosAccepted = tosAccepted;
    m_accountEnabled = accountEnabled;
    m_statusComputed = true;
    trace(Tracer::Notice, "GC4A-status of system:", "\n\tfeature-is-enabled:", featureEnabled,
          "\n\ttos-are-accepted:", tosAccepted, "\n\taccount-enabled:", accountEnabled, "\n\tRESULT:", result);
    return result;
}

bool GoogleCastStatusChecker::determineIfGoogleCastShouldBeActiveOnThisDevice(ToolsPreferencesSnapshot *snapshot)
{
    bool featureEnabled = m_featureEnabled;
    bool tosAccepted = m_tosAccepted;
    bool accountEnabled = m_accountEnabled;
    bool tokenAvailable = m_tokenAvailable;
    long unused = 0;
    setupFlagsFromPreferences(snapshot, featureEnabled, tosAccepted, accountEnabled);
    // The flash record store is read on every device decision, unlike the preferences, which
    // depend on the snapshot given.
    setupFlagsFromFlashSafeStorage(tokenAvailable, unused);
    // Hardware support is not among the kept inputs, so a change of the type in force alone does
    // not produce a new trace.
    const bool result =
        Hardware::isGoogleCastSupported() && featureEnabled && tosAccepted && tokenAvailable && accountEnabled;
    if (m_statusComputed && featureEnabled == m_featureEnabled && tosAccepted == m_tosAccepted &&
        accountEnabled == m_accountEnabled && tokenAvailable == m_tokenAvailable) {
        return result;
    }
    m_featureEnabled = featureEnabled;
    m_tosAccepted = tosAccepted;
    m_accountEnabled = accountEnabled;
    m_tokenAvailable = tokenAvailable;
    m_statusComputed = true;
    trace(Tracer::Notice, "GC4A-status of device:", "\n\thardware-support:", Hardware::isGoogleCastSupported(),
          "\n\tfeature-is-enabled:", featureEnabled, "\n\ttos-are-accepted:", tosAccepted,
          "\n\ttoken-is-available:", tokenAvailable, "\n\taccount-enabled:", accountEnabled, "\n\tRESULT:", result);
    return result;
}

} // namespace Tools
} // namespace Morvex
