/*
 * Runs the asynchronous mount and unmount of one SMB URI. mount checks the state and the mount
 * table, then asks CifsUtils for the server's IP address. mountWithIp builds the UNC path, picks a
 * stored account, creates the mount point, and then either runs mount.cifs through tryMount or
 * lists the server's shares through fakeServerOnlyMount. onMountDone decides between success, a
 * retry with the other guest login or a lower SMB version, and giving up; after a success with
 * changed credentials it starts a preferences sync, which onPreferencesSynced completes by storing
 * them. Every asynchronous step takes a weakRef that its completion, or its launch failure,
 * releases with weakUnref.
 */
#include <sonaveracpp/Mountable.h>

#include <sonaveracpp/ConfigFile.h>
#include <sonaveracpp/Tracer.h>
#include <sonaveracpp/URIParser.h>

#include <glib/gstdio.h>

#include <cstring>

namespace Morvex
{
namespace Tools
{

// Shared by every instance. setBasePathForMounts and setMountTablePath affect only later calls; an
// existing m_mountedUri keeps the base it was built with.
String Mountable::s_basePath = Mountable::c_defaultBasePath;
String Mountable::s_mountTable = Mountable::c_mountTable;

namespace
{

String makeMountedUri(const String &basePath, const String &id)
{
    return buildString("file://", basePath, g_get_prgname(), ":", id.empty() ? String::createRandomUuid() : id);
}

// The mount point is the decoded path of the mounted URI, so that a blank in a folder name is a
// blank on disk.
String mountPointOf(const String &mountedUri)
{
    return String::uri_unescape(URIParser(mountedUri).getPath());
}

// A share name from the server becomes one folder name below the mount point, nothing else.
bool isUsableShareName(const String &name)
{
    // Rejects the empty name, ".", "..", any slash and any NUL byte, so joining mount point, "/"
    // and name always stays one level directly below the mount point.
    return !name.empty() && name != "." && name != ".." && name.find('/') == String::npos &&
           name.find('\0') == String::npos;
}

} // namespace

// Holds a raw pointer back to the Mountable. The Mountable owns this listener through a
// unique_ptr, so the listener never outlives it.
Mountable::PreferencesListener::PreferencesListener(Mountable *mountable,
                                                    CPointer<ToolsConfigServiceDiscovery> discovery)
    : Tools::PreferencesListener(std::move(discovery), true), m_mountable(mountable)
{
}

void Mountable::PreferencesListener::onConfigServiceFound(ToolsConfigServiceProxy *proxy)
{
    // The base class handles the proxy first; only then does the Mountable create its
    // AccountManager from it.
    Tools::PreferencesListener::onConfigServiceFound(proxy);
    m_mountable->onConfigServiceFound(proxy);
}

void Mountable::PreferencesListener::onPreferencesSynced(ToolsPreferencesSnapshot *snapshot)
{
    m_mountable->onPreferencesSynced(snapshot);
}

Mountable::Mountable(CPointer<ToolsConfigServiceDiscovery> discovery, const String &smbUri, const String &mountedUri)
    : m_smbUri(smbUri), m_mountedUri(mountedUri),
      m_preferencesListener(std::make_unique<PreferencesListener>(this, std::move(discovery)))
{
}

Mountable::Mountable(const String &smbUri, const String &mountedUri) : m_smbUri(smbUri), m_mountedUri(mountedUri) {}

// An empty id makes setSmbUri pick a random UUID for the mount point.
Mountable::Mountable(CPointer<ToolsConfigServiceDiscovery> discovery, const String &smbUri)
    : m_preferencesListener(std::make_unique<PreferencesListener>(this, std::move(discovery)))
{
    setSmbUri(smbUri, String());
}

Mountable::Mountable(const String &smbUri)
{
    setSmbUri(smbUri, String());
}

Mountable::~Mountable()
{
    // Both connections call back into this object, so they are cut before its members go away.
    m_processConnection.disconnect();
    m_accountsSyncedConnection.disconnect();
}

void Mountable::deInit()
{
    // Runs when the last strong reference is dropped; unmount only acts when the state is Mounted.
    unmount();
}

// Does nothing by default; subclasses override it to follow state changes.
void Mountable::onConnectionStateChanged(ConnectionState) {}

void Mountable::setSmbUri(const String &smbUri, const String &id)
{
    m_smbUri = smbUri;
    m_mountedUri = makeMountedUri(s_basePath, id);
}

String Mountable::getAccountID() const
{
    String id = m_smbUri;
    id.utf8ToLower();
    return id;
}

CPointer<ToolsConfigServiceDiscovery> Mountable::getDiscovery()
{
    // A null CPointer when the object was built without a discovery.
    return m_preferencesListener ? m_preferencesListener->getConfigServiceDiscovery()
                                 : CPointer<ToolsConfigServiceDiscovery>();
}

bool Mountable::isAccountWithUsernameAndPassword(const String &accountId) const
{
    // True only when the account stores both a user name and a password; an empty id or a missing
    // manager gives false.
    return !accountId.empty() && m_accountManager &&
           account_manager_has_username(m_accountManager.get(), accountId.c_str()) &&
           account_manager_has_password(m_accountManager.get(), accountId.c_str());
}

void Mountable::setLastError(int code, const String &message)
{
    m_lastError = code;
    m_lastErrorMessage = message;
}

void Mountable::setConnectionState(ConnectionState state)
{
    // Repeating the current state is a no-op, so onConnectionStateChanged sees only real changes.
    if (state == m_connectionState) {
        return;
    }
    m_connectionState = state;
    onConnectionStateChanged(state);
}

void Mountable::setBasePathForMounts(const String &path)
{
    // Empty and "/" are ignored, so mounts never land directly in the root. A missing trailing
    // slash is added, because makeMountedUri joins the base and the program name with no
    // separator: "/tmp/m" becomes "/tmp/m/".
    if (path.empty() || path == "/") {
        return;
    }
    s_basePath = path;
    if (!s_basePath.endsWith("/")) {
        s_basePath += "/";
    }
}

String Mountable::getMountedUriForUri(const String &uri, const String &id)
{
    // Only smb URIs get a new mount URI; any other URI is returned unchanged.
    return uri.startsWith("smb://", false) ? makeMountedUri(s_basePath, id) : uri;
}

String Mountable::mountPointOfLine(const String &line)
{
    // Fields are separated by blanks or tabs; the second is the mount point.
    size_t start = line.find_first_not_of(" \t");
    if (start == String::npos || line[start] == '#') {
        return String();
    }
    start = line.find_first_of(" \t", start);
    if (start == String::npos) {
        return String();
    }
    start = line.find_first_not_of(" \t", start);
    if (start == String::npos) {
        return String();
    }
    const size_t end = line.find_first_of(" \t", start);
    const String field = line.substr(start, end == String::npos ? String::npos : end - start);
    // The escapes the kernel writes and getmntent(3) reads back.
    String decoded;
    decoded.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\') {
            // Near the end of the field, substr returns fewer than three characters and nothing
            // matches. A backslash followed by another backslash becomes one backslash, and any
            // other backslash is kept as it is.
            const String code = field.substr(i + 1, 3);
            const char *replacement = code == "040"   ? " "
                                      : code == "011" ? "\t"
                                      : code == "012" ? "\n"
                                      : code == "134" ? "\\"
                                                      : nullptr;
            if (replacement) {
                decoded += replacement;
                i += 3;
                continue;
            }
            if (i + 1 < field.size() && field[i + 1] == '\\') {
                decoded += '\\';
                ++i;
                continue;
            }
        }
        decoded += field[i];
    }
    return decoded;
}

bool Mountable::mountTableLists(const String &table, const String &mountPoint)
{
    // Blank and comment lines decode to empty, so an empty mount point would match them; it is
    // refused first.
    if (mountPoint.empty()) {
        return false;
    }
    size_t start = 0;
    // Splits on newlines; a last line without a newline still ends at the table's size.
    while (start < table.size()) {
        size_t end = table.find('\n', start);
        if (end == String::npos) {
            end = table.size();
        }
        if (mountPointOfLine(table.substr(start, end - start)) == mountPoint) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

void Mountable::setMountTablePath(const String &path)
{
    s_mountTable = path.empty() ? String(c_mountTable) : path;
}

bool Mountable::isAlreadyMounted(const String &mountPoint)
{
    return mountTableLists(ConfigFile::read(s_mountTable), mountPoint);
}

void Mountable::fail()
{
    setConnectionState(Failed);
    m_mountFinished.send(false);
}

void Mountable::mount()
{
    // A mount.cifs run already in progress makes the call a no-op, with no signal.
    if (m_mountProcess) {
        return;
    }
    // Already mounted: reports success at once, with no process.
    if (m_connectionState == Mounted) {
        m_mountFinished.send(true);
        return;
    }
    // An IP lookup is still pending, and its completion will carry the mount on.
    if (m_connectionState == ResolvingServer) {
        return;
    }
    // With a listener but no AccountManager yet, the call waits: onConfigServiceFound connects the
    // "synced" signal to mount, so mount runs again then. Without a listener, it goes on and tries
    // guest logins only.
    if (!m_accountManager && m_preferencesListener) {
        trace(Tracer::Info, "Mountable: Can not mount share: no AccountManager available (most likely still waiting "
                            "for preferences)");
        setConnectionState(WaitingForAccounts);
        return;
    }
    const URIParser uri(m_smbUri);
    const String host = uri.getHost();
    const String path = uri.getPath();
    m_serverOnly = !host.empty() && (path.empty() || path == "/");
    // A server-only mount makes folders below the mount point, so it needs one as much as a share.
    if (host.empty() || m_mountedUri.empty() || mountPointOf(m_mountedUri).empty()) {
        fail();
        return;
    }
    trace(Tracer::Info, "Mountable: Mounting uri", m_smbUri, "at", m_mountedUri);
    m_mountPoint = mountPointOf(m_mountedUri);
    bool mounted = false;
    try {
        mounted = isAlreadyMounted(m_mountPoint);
    } catch (const std::exception &error) {
        // Reached from signal handlers and idle callbacks: a failed request, not an exception.
        trace(Tracer::Warning, "Mountable: unable to read the mount table:", error.what());
        fail();
        return;
    }
    if (mounted) {
        setConnectionState(Mounted);
        m_mountFinished.send(true);
        return;
    }
    // Released in mountWithIp once the lookup has answered.
    weakRef();
    setConnectionState(ResolvingServer);
    m_cifsUtils.lookupIpAddressForServer(host, [this](const String &ip) { mountWithIp(ip); });
}

void Mountable::mountWithIp(const String &ip)
{
    m_ip = ip;
    // An empty IP means the lookup found nothing, and the mount fails at once.
    if (ip.empty()) {
        trace(Tracer::Warning, "Mounting of", m_smbUri, "failed, as no IP could be found for that URI");
        fail();
        weakUnref();
        return;
    }
    String path = String::uri_unescape(URIParser(m_smbUri).getPath());
    while (!path.empty() && path.back() == '/') {
        path.pop_back();
    }
    m_uncPath = buildString("//", ip, m_serverOnly ? String() : path);
    m_accountId.clear();
    if (m_accountManager) {
        const String account = getAccountID();
        // The account stored for the lowercased URI is kept only when it has both a user name and
        // a password; otherwise the mount goes on as a guest.
        m_accountId = account_manager_get_storage_account(m_accountManager.get(), account.c_str());
    }
    if (!isAccountWithUsernameAndPassword(m_accountId)) {
        m_accountId.clear();
    }
    if (!g_file_test(m_mountPoint.c_str(), G_FILE_TEST_EXISTS)) {
        g_mkdir_with_parents(m_mountPoint.c_str(), 0755);
    }
    // Each new attempt restarts at SMB 3.0 and the first guest login style, whatever an earlier
    // attempt had stepped down to.
    m_smbVersion = 3;
    m_anonymousLoginStyle = 0;
    if (m_serverOnly) {
        fakeServerOnlyMount();
    } else {
        tryMount();
    }
    // Last: it may be the final reference.
    weakUnref();
}

String Mountable::currentSmbVersionAsString() const
{
    // The text follows "vers=" in the options, so version 0 gives "vers=1.0,sec=ntlm" and adds
    // NTLM security as a separate option.
    switch (m_smbVersion) {
    case 3:
        return "3.0";
    case 2:
        return "2.1";
    case 1:
        return "1.0";
    case 0:
        return "1.0,sec=ntlm";
    default:
        trace(Tracer::Error, "Mountable: encountered unsupported SMB-protocol version", m_smbVersion,
              "- using 1.0 instead");
        return "1.0";
    }
}

String Mountable::accountValue(bool password) const
{
    if (m_accountId.empty() || !m_accountManager) {
        return String();
    }
    return password ? account_manager_get_password(m_accountManager.get(), m_accountId.c_str())
                    : account_manager_get_username(m_accountManager.get(), m_accountId.c_str());
}

void Mountable::tryMount()
{
    const String version = currentSmbVersionAsString();
    // A share of a server is never a source of programs or devices.
    String options = buildString("iocharset=utf8,ro,nosuid,nodev,noexec,noserverino,vers=", version);
    String username;
    String password;
    if (!m_accountId.empty()) {
        username = accountValue(false);
        password = accountValue(true);
        trace(Tracer::Info, "Mountable: Trying mount of", m_uncPath, "with username", username,
              "- SMB-protocol version is", version);
        setConnectionState(ConnectingWithCredentials);
    } else {
        // Style 0 uses the guest flag; style 1 sends the user "guest" with an empty password.
        // onMountDone moves from 0 to 1 after an authentication failure.
        switch (m_anonymousLoginStyle) {
        case 0:
            options += ",guest";
            trace(Tracer::Info, "Mountable: Trying anonymous mount of", m_uncPath,
                  "with 'guest'-flag - SMB-protocol version is", version);
            break;
        case 1:
            options += ",username=guest,password=";
            trace(Tracer::Info, "Mountable: Trying anonymous mount of", m_uncPath,
                  "with username 'guest' - SMB-protocol version is", version);
            break;
        default:
            trace(Tracer::Error, "Mountable: encountered unsupported anonymous SMB-login style", m_anonymousLoginStyle);
            break;
        }
        setConnectionState(ConnectingAsGuest);
    }
    // Released in onMountDone, or just below if the launch fails.
    weakRef();
    // Cut before the process is replaced, so a finishing earlier process can no longer reach
    // onMountDone.
    m_processConnection.disconnect();
    m_mountProcess = std::make_unique<SubprocessCollectingOutput>(
        std::vector<String>{"mount.cifs", m_uncPath, m_mountPoint, "-o" + options}, CollectStdErr);
    // Stored credentials travel in the environment, so no text of theirs can become a mount option.
    if (!username.empty()) {
        m_mountProcess->addEnvironmentVariable("USER", username);
    }
    if (!password.empty()) {
        m_mountProcess->addEnvironmentVariable("PASSWD", password);
    }
    m_processConnection = m_mountProcess->terminated.connect(
        [this](int exitStatus, int signal) { onMountDone(exitStatus, signal, false); });
    // On a launch failure, the process, its connection and the reference taken above are all
    // undone.
    if (!m_mountProcess->launch(G_SUBPROCESS_FLAGS_NONE)) {
        setConnectionState(Failed);
        m_processConnection.disconnect();
        m_mountProcess.reset();
        weakUnref();
    }
}

void Mountable::fakeServerOnlyMount()
{
    String username;
    String password;
    // Chooses credentials the same way as tryMount, except that guest style 0 sends an empty user
    // name, since there are no mount options here.
    if (!m_accountId.empty()) {
        username = accountValue(false);
        password = accountValue(true);
        trace(Tracer::Info, "Mountable: Trying to fetch shares of server", m_ip, "with username", username);
    } else if (m_anonymousLoginStyle == 0) {
        trace(Tracer::Info, "Mountable: Trying to fetch shares of server", m_ip, "with empty username");
    } else if (m_anonymousLoginStyle == 1) {
        username = "guest";
        trace(Tracer::Info, "Mountable: Trying to fetch shares of server", m_ip, "with username 'guest'");
    } else {
        trace(Tracer::Error, "Mountable: encountered unsupported anonymous SMB-login style", m_anonymousLoginStyle);
    }
    // Released by the weakUnref at the end of onMountDone, which onSharesFetched always reaches.
    weakRef();
    m_cifsUtils.fetchSharesAvailableOnServer(
        m_ip, username, password,
        [this](CifsUtils::Result result, const std::vector<String> &shares) { onSharesFetched(result, shares); });
}

void Mountable::onSharesFetched(CifsUtils::Result result, const std::vector<String> &shares)
{
    // A failed listing is treated as exit status 1; an authentication failure is passed as a flag
    // so that onMountDone tries the other guest style.
    if (result != CifsUtils::Success) {
        onMountDone(1, 0, result == CifsUtils::AuthenticationFailure);
        return;
    }
    for (const String &share : shares) {
        if (!isUsableShareName(share)) {
            trace(Tracer::Warning, "Mountable: ignoring share name", share, "of server", m_ip);
            continue;
        }
        // One folder per usable share, created only when missing, with no parent folders; the
        // mount point itself already exists from mountWithIp.
        const String folder = buildString(m_mountPoint, "/", share);
        if (!g_file_test(folder.c_str(), G_FILE_TEST_EXISTS)) {
            g_mkdir(folder.c_str(), 0755);
        }
    }
    onMountDone(0, 0, false);
}

void Mountable::onMountDone(int exitStatus, int signal, bool authenticationFailed)
{
    trace(Tracer::Info, "Mountable: onMountDone share:", m_smbUri, "exit-status:", exitStatus, "signal:", signal,
          "authentication-failed:", authenticationFailed);
    // stderr has to be read before the process is reset. On the server-only path there is no
    // process, so it is empty.
    const String errors = m_mountProcess ? m_mountProcess->getStderrContents() : String();
    m_processConnection.disconnect();
    m_mountProcess.reset();

    if (exitStatus == 0 && signal == 0) {
        trace(Tracer::Notice, "Mountable: mounting of", m_uncPath, "succeeded");
        setConnectionState(Mounted);
        setLastError(0, String());
        m_mountFinished.send(true);
        // onPreferencesSynced stores the credentials and releases this reference; the flag keeps
        // repeated successes from taking more than one.
        if (m_credentialsChanged && m_preferencesListener) {
            // One reference however often a mount succeeds before the store.
            if (!m_storeCredentialsPending) {
                weakRef();
            }
            m_storeCredentialsPending = true;
            m_preferencesListener->syncPreferences();
        }
    } else {
        trace(Tracer::Info, "Mountable: mounting of", m_uncPath, "failed:", errors);
        // "Permission denied" does not count as an authentication failure at version 1, so that
        // case steps down to version 0 instead.
        const bool authenticationFailure =
            (errors.contains("Permission denied") && m_smbVersion != 1) || authenticationFailed;
        setLastError(authenticationFailure ? c_authenticationError : 0, errors);
        // The weak NTLM authentication is offered a guest only: an attacker on the path must not
        // be able to force it onto the household's password.
        const int lowestVersion = m_accountId.empty() ? 0 : 1;
        // With an account, versions 3, 2 and 1 are tried before giving up; as a guest, 3 down to
        // 0. An authentication failure as a guest first retries with style 1 at the same version;
        // a second one sets AuthenticationRequired.
        if (authenticationFailure && m_accountId.empty()) {
            if (m_anonymousLoginStyle == 0) {
                m_anonymousLoginStyle = 1;
                if (m_serverOnly) {
                    fakeServerOnlyMount();
                } else {
                    tryMount();
                }
            } else {
                setConnectionState(AuthenticationRequired);
            }
        } else if (!authenticationFailure && !m_serverOnly && m_smbVersion > lowestVersion) {
            --m_smbVersion;
            tryMount();
        } else {
            trace(Tracer::Warning, "Mountable: mounting of", m_uncPath, "failed - giving up");
            // Removes the folder made in mountWithIp before reporting failure.
            removeMountpoint();
            fail();
        }
    }
    // Last: it may be the final reference.
    weakUnref();
}

void Mountable::unmount()
{
    // Not mounted, or already unmounting: reports false at once.
    if (m_unmountProcess || m_connectionState != Mounted) {
        m_unmountFinished.send(false);
        return;
    }
    setConnectionState(Unmounting);
    weakRef();
    // Nothing is mounted for a server only, so completion runs at once and releases the reference
    // just taken.
    if (m_serverOnly) {
        onUnmountDone(0, 0);
        return;
    }
    m_unmountProcess = std::make_unique<Subprocess>(std::vector<String>{"umount", mountPointOf(m_mountedUri)});
    m_processConnection.disconnect();
    m_processConnection =
        m_unmountProcess->terminated.connect([this](int exitStatus, int signal) { onUnmountDone(exitStatus, signal); });
    // On a launch failure the share is still mounted, so the state goes back to Mounted.
    if (!m_unmountProcess->launch(G_SUBPROCESS_FLAGS_NONE)) {
        m_processConnection.disconnect();
        m_unmountProcess.reset();
        setConnectionState(Mounted);
        m_unmountFinished.send(false);
        weakUnref();
    }
}

void Mountable::onUnmountDone(int exitStatus, int signal)
{
    trace(Tracer::Info, "Mountable: onUnmountDone share:", m_smbUri, "exit-status:", exitStatus, "signal:", signal);
    m_processConnection.disconnect();
    m_unmountProcess.reset();
    // A failed umount leaves the share mounted and the folder in place.
    if (exitStatus != 0 || signal != 0) {
        setConnectionState(Mounted);
        m_unmountFinished.send(false);
    } else {
        removeMountpoint();
        setConnectionState(Unmounted);
        m_unmountFinished.send(true);
    }
    weakUnref();
}

void Mountable::removeMountpoint()
{
    // Empty when no mount ever got as far as choosing a mount point.
    if (m_mountPoint.empty()) {
        return;
    }
    // The share folders of a server-only mount, which are empty: removing folders only, and only
    // empty ones, leaves anything else that may be there alone. No shell is involved.
    if (m_serverOnly) {
        if (GDir *dir = g_dir_open(m_mountPoint.c_str(), 0, nullptr)) {
            while (const char *name = g_dir_read_name(dir)) {
                g_rmdir(buildString(m_mountPoint, "/", name).c_str());
            }
            g_dir_close(dir);
        }
    }
    // g_rmdir removes only an empty directory, so a folder that still holds a mounted share or
    // other files stays.
    g_rmdir(m_mountPoint.c_str());
}

void Mountable::onConfigServiceFound(ToolsConfigServiceProxy *proxy)
{
    // A null proxy leaves the AccountManager unset, so mount keeps waiting.
    if (!proxy) {
        return;
    }
    m_accountManager = CPointer<AccountManager>(account_manager_new(proxy));
    // Every "synced" emission calls mount; if the share is already mounted or being mounted, mount
    // returns early or just reports success.
    m_accountsSyncedConnection.connect(m_accountManager, "synced", [this] { mount(); });
}

void Mountable::onPreferencesSynced(ToolsPreferencesSnapshot *)
{
    // Acts only after a successful mount has asked for this sync; both flags are cleared before
    // the store starts.
    if (!m_storeCredentialsPending || !m_credentialsChanged || !m_preferencesListener) {
        return;
    }
    m_storeCredentialsPending = false;
    m_credentialsChanged = false;
    // The manager is captured by value, so the store callback keeps its own reference even if
    // m_accountManager changes. The second callback releases the reference taken in onMountDone.
    CPointer<AccountManager> manager = m_accountManager;
    m_preferencesListener->syncModifyAndStore(
        [manager](ToolsPreferencesSnapshot *snapshot) {
            if (manager) {
                account_manager_save(manager.get(), snapshot);
            }
        },
        [this] { weakUnref(); });
}

void Mountable::setAuthentication(const String &username, const String &password)
{
    if (!m_accountManager) {
        return;
    }
    const String accountId = getAccountID();
    const gchar *found = account_manager_get_storage_account(m_accountManager.get(), accountId.c_str());
    String account = found ? found : "";
    // No account exists yet: one is created only when a user name is given, so clearing
    // credentials that were never stored does nothing.
    if (account.empty()) {
        if (username.empty()) {
            return;
        }
        trace(Tracer::Info, "Mountable: creating account in AccountManager");
        account = account_manager_create_account(m_accountManager.get(), accountId.c_str());
    }
    const String currentUsername = account_manager_get_username(m_accountManager.get(), account.c_str());
    const String currentPassword = account_manager_get_password(m_accountManager.get(), account.c_str());
    // Unchanged credentials neither mark a change nor trigger a remount.
    if (username == currentUsername && password == currentPassword) {
        return;
    }
    account_manager_set_username(m_accountManager.get(), account.c_str(), username.c_str());
    account_manager_set_password(m_accountManager.get(), account.c_str(), password.c_str());
    m_credentialsChanged = true;
    setConnectionState(ConnectingWithCredentials);
    // The mount runs through m_mountJob rather than being called directly here.
    m_mountJob = [this] { mount(); };
}

} // namespace Tools
} // namespace Morvex
