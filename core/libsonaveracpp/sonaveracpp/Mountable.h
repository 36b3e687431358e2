#pragma once

// One SMB share ("smb://server/share/path") made available read-only below a base folder, for
// programs outside the system. The server's address comes from CifsUtils; mount.cifs is tried
// with the protocol versions from 3.0 down, with the household's stored credentials for the share
// or else with two kinds of guest login; umount takes it away again. A URI that names only a
// server is not mounted: one empty folder per share of the server is made instead.
//
// The object is shared: dropping the last strong reference unmounts, and every asynchronous step
// holds a weak reference until its completion has run. With a configuration-service discovery it
// follows the household's accounts, mounts whenever they have been synced, and stores new
// credentials once a mount with them has succeeded.

#include <sonaveracpp/CPointer.h>
#include <sonaveracpp/CifsUtils.h>
#include <sonaveracpp/Connection.h>
#include <sonaveracpp/GObjectSignalConnection.h>
#include <sonaveracpp/MainThreadJob.h>
#include <sonaveracpp/Preferences.h>
#include <sonaveracpp/SharedObject.h>
#include <sonaveracpp/Signal.h>
#include <sonaveracpp/String.h>
#include <sonaveracpp/Subprocess.h>

#include <sonavera/account/account_manager.h>
#include <sonavera/tools/tools_config_service_discovery.h>

#include <memory>

namespace Morvex
{
namespace Tools
{

class Mountable : public Shared<Mountable>
{
public:
    // The numbers are seen by callers.
    enum ConnectionState : int {
        Initial = 0,
        WaitingForAccounts = 1,
        ResolvingServer = 2,
        ConnectingWithCredentials = 3,
        ConnectingAsGuest = 4,
        AuthenticationRequired = 5,
        Failed = 6,
        Mounted = 8,
        Unmounting = 9,
        Unmounted = 10,
    };

    // Follows the configuration service for its Mountable.
    class PreferencesListener : public Tools::PreferencesListener
    {
    public:
        PreferencesListener(Mountable *mountable, CPointer<ToolsConfigServiceDiscovery> discovery);
        void onConfigServiceFound(ToolsConfigServiceProxy *proxy) override;
        void onPreferencesSynced(ToolsPreferencesSnapshot *snapshot) override;

    private:
        Mountable *m_mountable;
    };

    static constexpr const char *c_defaultBasePath = "/run/mnt/";
    static constexpr const char *c_mountTable = "/proc/mounts";
    static const int c_authenticationError = 14;

    // Both URIs as given (to take over an earlier mount point).
    Mountable(CPointer<ToolsConfigServiceDiscovery> discovery, const String &smbUri, const String &mountedUri);
    Mountable(const String &smbUri, const String &mountedUri);
    // A new mount point with a new random id.
    Mountable(CPointer<ToolsConfigServiceDiscovery> discovery, const String &smbUri);
    explicit Mountable(const String &smbUri);
    ~Mountable() override;

    // Asynchronous: the results come through m_mountFinished, m_unmountFinished and the state.
    void mount();
    void unmount();
    // Stores credentials for this share and mounts with them.
    void setAuthentication(const String &username, const String &password);
    void setSmbUri(const String &smbUri, const String &id);

    const String &getSmbUri() const { return m_smbUri; }
    const String &getMountedUri() const { return m_mountedUri; }
    String getAccountID() const;
    ConnectionState getConnectionState() const { return m_connectionState; }
    bool isLastErrorAuth() const { return m_lastError == c_authenticationError; }
    String getLastErrorMessage() const { return m_lastErrorMessage; }
    bool hasAccountManager() const { return static_cast<bool>(m_accountManager); }
    CPointer<ToolsConfigServiceDiscovery> getDiscovery();
    bool isAccountWithUsernameAndPassword(const String &accountId) const;

    void setLastError(int code, const String &message);
    void setConnectionState(ConnectionState state);

    // Later mount points are made below path (ignored when empty or "/").
    static void setBasePathForMounts(const String &path);
    static String getMountedUriForUri(const String &uri, const String &id);
    // Whether the mount table lists mountPoint as a mount point. Throws when the table cannot be
    // read.
    static bool isAlreadyMounted(const String &mountPoint);
    // For tests: another file in place of the mount table (empty restores it).
    static void setMountTablePath(const String &path);
    // The same on the text of a mount table: the mount-point field of a line, decoded as
    // getmntent(3) decodes it, equals mountPoint.
    static bool mountTableLists(const String &table, const String &mountPoint);
    // The mount-point field of one mount-table line, decoded; empty when the line has none.
    static String mountPointOfLine(const String &line);

    // True mounted, false failed.
    Signal<void(bool)> m_mountFinished;
    // True unmounted, false not.
    Signal<void(bool)> m_unmountFinished;

protected:
    void deInit() override;
    // Called after every change of the connection state.
    virtual void onConnectionStateChanged(ConnectionState state);

    void mountWithIp(const String &ip);
    void onMountDone(int exitStatus, int signal, bool authenticationFailed);
    void onUnmountDone(int exitStatus, int signal);
    void onConfigServiceFound(ToolsConfigServiceProxy *proxy);
    void onPreferencesSynced(ToolsPreferencesSnapshot *snapshot);
    void tryMount();
    void fakeServerOnlyMount();
    void removeMountpoint();
    String currentSmbVersionAsString() const;

    // For tests: the CifsUtils this object asks.
    CifsUtils &getCifsUtils() { return m_cifsUtils; }

private:
    void fail();
    void onSharesFetched(CifsUtils::Result result, const std::vector<String> &shares);
    // The user name and password of the stored account used, or empty texts for a guest.
    String accountValue(bool password) const;

    ConnectionState m_connectionState = Initial;
    CPointer<AccountManager> m_accountManager;
    GObjectSignalConnection<void()> m_accountsSyncedConnection;
    MainThreadJob m_mountJob;
    std::unique_ptr<SubprocessCollectingOutput> m_mountProcess;
    std::unique_ptr<Subprocess> m_unmountProcess;
    Connection m_processConnection;
    bool m_credentialsChanged = false;
    bool m_storeCredentialsPending = false;
    bool m_serverOnly = false;
    String m_smbUri;
    String m_mountedUri;
    int m_lastError = 0;
    String m_lastErrorMessage;
    String m_ip;
    String m_uncPath;
    String m_mountPoint;
    String m_accountId;
    int m_smbVersion = 3;
    int m_anonymousLoginStyle = 0;
    std::unique_ptr<PreferencesListener> m_preferencesListener;
    CifsUtils m_cifsUtils;

    static String s_basePath;
    static String s_mountTable;
};

} // namespace Tools
} // namespace Morvex
