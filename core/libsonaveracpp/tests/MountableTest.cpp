// ctest: net
// Mountable with the stand-ins of sonavera-cifs, mount.cifs and umount (testing/cifs-stubs) on
// PATH, mount points below a folder of the sandbox's /tmp, and tmpfs mounts made by the test for
// the mount table the code reads. Credentials come from the stand-in configuration service, found
// through the stub discovery plug-in on the sandbox's private loopback.
#include "Base64TestSupport.h"
#include "CifsTestSupport.h"
#include "UpnpTestHelpers.h"

#include <sonaveracpp/Mountable.h>

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace Morvex::Tools;
using namespace CifsTesting;
using namespace UpnpTesting;
using Base64TestSupport::unbase64;
using TraceTesting::listFolder;
using TraceTesting::writeFile;

namespace
{

// Set with g_set_prgname, so it becomes part of each mount point's name, "<base>/<program>:<id>".
const char c_program[] = "mountable-test";
const char c_ip[] = "192.0.2.10";
// The options every mount.cifs call shares; each attempt appends a protocol version and a login
// style, e.g. "3.0,guest".
const std::string c_options = "-oiocharset=utf8,ro,nosuid,nodev,noexec,noserverino,vers=";

using State = Mountable::ConnectionState;

class RecordingMountable : public Mountable
{
public:
    using Mountable::Mountable;

    // Keeps every reported state in order, so the tests can compare the whole sequence.
    void onConnectionStateChanged(ConnectionState state) override { states.push_back(state); }

    std::vector<State> states;
};

using MountablePointer = SharedPointer<RecordingMountable>;

bool exists(const std::string &path)
{
    return g_file_test(path.c_str(), G_FILE_TEST_EXISTS);
}

// Everything the tests of both fixtures share: the stubs, the base folder and the results.
class MountableHarness
{
public:
    MountableHarness()
    {
        g_set_prgname(c_program);
        // base names a fresh temporary folder, and mount points go below its "run" child.
        gchar *base = g_dir_make_tmp("mounts-XXXXXX", nullptr);
        m_base = std::string(base) + "/run";
        g_free(base);
        // The base path is static, so the destructor restores the default to keep it from leaking
        // into other tests.
        Mountable::setBasePathForMounts(m_base);
        // In these tests answer 0 stands for every call of a program that has no numbered answer
        // of its own, and answer n for its nth call. By default, get-ip reports c_ip.
        m_stubs.answer("sonavera-cifs", 0, std::string("{\"IpAddress\": \"") + c_ip + "\"}");
    }
    ~MountableHarness() { Mountable::setBasePathForMounts(Mountable::c_defaultBasePath); }

    MountablePointer adopt(RecordingMountable *mountable)
    {
        MountablePointer pointer = MountablePointer::fromBorrowed(mountable);
        // Swapping the new Connection into the member ends the previous object's slot, so only the
        // latest adopted object feeds m_mounted and m_unmounted.
        pointer->m_mountFinished.connect([this](bool ok) { m_mounted.push_back(ok); }).swap(m_mountedSlot);
        pointer->m_unmountFinished.connect([this](bool ok) { m_unmounted.push_back(ok); }).swap(m_unmountedSlot);
        return pointer;
    }

    // Unmounts a mounted object and lets it go once no step of it runs any more.
    void release(MountablePointer &mountable)
    {
        if (!mountable)
            return;
        // A mounted object is unmounted and its result awaited first, so that its umount call and
        // signal finish before the reference goes.
        if (mountable->getConnectionState() == Mountable::Mounted) {
            const size_t before = m_unmounted.size();
            mountable->unmount();
            EXPECT_TRUE(waitFor([&] { return m_unmounted.size() > before; }));
        }
        mountable.reset();
        // Gives steps already queued on the main loop a chance to run after the last reference is
        // dropped.
        spin(50);
    }

    std::vector<std::string> mountOptions() const
    {
        std::vector<std::string> options;
        // mount.cifs must get exactly four arguments: program, UNC path, mount point and options.
        // Any other count shows as a marker text, so the comparison fails visibly.
        for (const Call &call : m_stubs.calls("mount.cifs"))
            options.push_back(call.argv.size() == 4 ? call.argv[3] : "(bad argument count)");
        return options;
    }

    size_t mountCalls() const { return m_stubs.calls("mount.cifs").size(); }

    CifsStubs m_stubs;
    std::string m_base;
    std::vector<bool> m_mounted;
    std::vector<bool> m_unmounted;
    Connection m_mountedSlot;
    Connection m_unmountedSlot;
};

class MountableTest : public ::testing::Test, public MountableHarness
{
protected:
    void TearDown() override { release(m_mountable); }

    RecordingMountable &make(const std::string &smbUri, const std::string &mountedUri = "")
    {
        // The previous object is released and the results cleared, so every object starts with
        // empty lists.
        release(m_mountable);
        m_mounted.clear();
        m_unmounted.clear();
        // The second constructor form fixes the mounted URI instead of letting the object derive
        // one.
        m_mountable =
            adopt(mountedUri.empty() ? new RecordingMountable(smbUri) : new RecordingMountable(smbUri, mountedUri));
        return *m_mountable;
    }

    MountablePointer m_mountable;
};

} // namespace

TEST_F(MountableTest, GuestAttemptsGoFromVersionThreeDownToNtlm)
{
    // Every mount.cifs call fails with error 95 and exit code 32.
    m_stubs.answer("mount.cifs", 0, "", "mount error(95): Operation not supported", 32);
    RecordingMountable &share = make("smb://nas/Music/Rock%20Pop/");
    const std::string mountPoint = std::string(share.getMountedUri()).substr(strlen("file://"));
    EXPECT_EQ(mountPoint.rfind(m_base + "/" + c_program + ":", 0), 0u) << mountPoint;

    share.mount();
    // mount() returns before the lookup finishes, so the state is still ResolvingServer.
    EXPECT_EQ(share.getConnectionState(), Mountable::ResolvingServer);
    // Asked again while the address is looked up: one lookup.
    share.mount();
    ASSERT_TRUE(waitFor([&] { return !m_mounted.empty(); }));
    // Two mount() calls produce a single result.
    EXPECT_EQ(m_mounted, std::vector<bool>{false});
    EXPECT_EQ(m_stubs.calls("sonavera-cifs").size(), 1u);
    // Error 95 moves on to the next attempt: 3.0, 2.1 and 1.0 as guest, then 1.0 with sec=ntlm.
    // Once the fourth attempt fails, the request fails.
    EXPECT_EQ(mountOptions(), (std::vector<std::string>{c_options + "3.0,guest", c_options + "2.1,guest",
                                                        c_options + "1.0,guest", c_options + "1.0,sec=ntlm,guest"}));
    const std::vector<Call> calls = m_stubs.calls();
    ASSERT_GE(calls.size(), 2u);
    // The lookup runs "sonavera-cifs get-ip <host>". The UNC path then uses the address, with %20
    // decoded to a blank and the trailing slash dropped.
    EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"sonavera-cifs", "get-ip", "nas"}));
    EXPECT_EQ(std::vector<std::string>(calls[1].argv.begin(), calls[1].argv.begin() + 3),
              (std::vector<std::string>{"mount.cifs", "//192.0.2.10/Music/Rock Pop", mountPoint}));
    // Guest attempts give "-" as the password.
    EXPECT_EQ(calls[1].passwd, "-");
    // All four guest attempts count as a single ConnectingAsGuest state.
    EXPECT_EQ(share.states,
              (std::vector<State>{Mountable::ResolvingServer, Mountable::ConnectingAsGuest, Mountable::Failed}));
    EXPECT_FALSE(share.isLastErrorAuth());
    // The error message is the standard error text of the last mount.cifs call.
    EXPECT_EQ(share.getLastErrorMessage(), "mount error(95): Operation not supported");
    // Given up: the mount point is gone again.
    EXPECT_FALSE(exists(mountPoint));
}

TEST_F(MountableTest, PermissionDeniedAtOnePointZeroIsNoAuthenticationFailure)
{
    // Calls 1 and 2 fail with 95 and call 3 (1.0 as guest) with 13. Call 4 has no answer set and
    // mounts.
    m_stubs.answer("mount.cifs", 1, "", "mount error(95): Operation not supported", 32);
    m_stubs.answer("mount.cifs", 2, "", "mount error(95): Operation not supported", 32);
    // Permission denied at 1.0 does not end the series, so the ntlm style is still tried.
    m_stubs.answer("mount.cifs", 3, "", "mount error(13): Permission denied", 32);
    RecordingMountable &share = make("smb://nas/music");
    share.mount();
    ASSERT_TRUE(waitFor([&] { return !m_mounted.empty(); }));
    EXPECT_EQ(m_mounted, std::vector<bool>{true});
    EXPECT_EQ(mountOptions().size(), 4u);
    EXPECT_EQ(mountOptions().back(), c_options + "1.0,sec=ntlm,guest");
    EXPECT_EQ(share.getConnectionState(), Mountable::Mounted);
    // Success clears the errors of the earlier attempts.
    EXPECT_FALSE(share.isLastErrorAuth());
    EXPECT_EQ(share.getLastErrorMessage(), "");

    // Mounted: a further mount() only repeats the answer; umount takes the mount point away.
    share.mount();
    // When already mounted, the extra true is emitted from inside mount().
    EXPECT_EQ(m_mounted, (std::vector<bool>{true, true}));
    const std::string mountPoint = std::string(share.getMountedUri()).substr(strlen("file://"));
    EXPECT_TRUE(exists(mountPoint));
    // Only the first umount call answers "busy".
    m_stubs.answer("umount", 1, "", "umount: target is busy.", 32);
    share.unmount();
    EXPECT_EQ(share.getConnectionState(), Mountable::Unmounting);
    ASSERT_TRUE(waitFor([&] { return m_unmounted.size() == 1; }));
    EXPECT_EQ(m_unmounted, std::vector<bool>{false});
    // A failed umount returns the state to Mounted, so unmount() can be called again.
    EXPECT_EQ(share.getConnectionState(), Mountable::Mounted);
    share.unmount();
    ASSERT_TRUE(waitFor([&] { return m_unmounted.size() == 2; }));
    EXPECT_EQ(m_unmounted, (std::vector<bool>{false, true}));
    EXPECT_EQ(share.getConnectionState(), Mountable::Unmounted);
    // umount gets only the mount point.
    EXPECT_EQ(m_stubs.calls("umount").back().argv, (std::vector<std::string>{"umount", mountPoint}));
    EXPECT_FALSE(exists(mountPoint));
    // Not mounted: false at once.
    share.unmount();
    // When not mounted, unmount() emits false at once, without calling umount.
    EXPECT_EQ(m_unmounted, (std::vector<bool>{false, true, false}));
}

TEST_F(MountableTest, BothGuestStylesRefusedAskForAuthentication)
{
    // Both guest styles at 3.0 are refused: "guest", then username=guest with an empty password.
    // After that the object waits for credentials, tries no lower version and emits no result.
    m_stubs.answer("mount.cifs", 0, "", "mount error(13): Permission denied", 32);
    RecordingMountable &share = make("smb://nas/private");
    share.mount();
    ASSERT_TRUE(waitFor([&] { return share.getConnectionState() == Mountable::AuthenticationRequired; }));
    spin(200);
    // spin(200) gives any late attempt time to show up before the calls are compared.
    EXPECT_EQ(mountOptions(),
              (std::vector<std::string>{c_options + "3.0,guest", c_options + "3.0,username=guest,password="}));
    EXPECT_TRUE(m_mounted.empty());
    EXPECT_TRUE(share.isLastErrorAuth());
    // Guest logins refused: the mount point stays for the next try.
    EXPECT_TRUE(exists(std::string(share.getMountedUri()).substr(strlen("file://"))));
}

TEST_F(MountableTest, UnusableUrisFailAtOnce)
{
    // Without a host, an empty text and a non-URI all fail inside mount() and emit false there.
    for (const char *uri : {"smb://", "smb:///share", "", "no uri at all"}) {
        RecordingMountable &share = make(uri);
        share.mount();
        EXPECT_EQ(share.getConnectionState(), Mountable::Failed) << uri;
        EXPECT_EQ(m_mounted, std::vector<bool>{false}) << uri;
    }
    // A mount point is needed also for a server-only URI, whose folders go below it.
    RecordingMountable &share = make("smb://nas", "no uri");
    share.mount();
    EXPECT_EQ(share.getConnectionState(), Mountable::Failed);
    spin(100);
    EXPECT_TRUE(m_stubs.calls().empty());
}

TEST_F(MountableTest, ANoAnswerOfTheAddressLookupFailsTheMountFromTheMainLoop)
{
    // get-ip exits 1 and prints nothing on standard output.
    m_stubs.answer("sonavera-cifs", 0, "", "no such host", 1);
    RecordingMountable &share = make("smb://nas/music");
    share.mount();
    ASSERT_TRUE(waitFor([&] { return !m_mounted.empty(); }));
    EXPECT_EQ(m_mounted, std::vector<bool>{false});
    EXPECT_EQ(share.getConnectionState(), Mountable::Failed);

    // Without the program the answer also comes later, never from inside mount().
    m_stubs.removeFromPath();
    m_mounted.clear();
    share.mount();
    EXPECT_EQ(share.getConnectionState(), Mountable::ResolvingServer);
    EXPECT_TRUE(m_mounted.empty());
    // A second request while the address is looked up starts nothing.
    share.mount();
    ASSERT_TRUE(waitFor([&] { return !m_mounted.empty(); }));
    spin(100);
    EXPECT_EQ(m_mounted, std::vector<bool>{false});
    // No mount.cifs attempt follows a failed lookup.
    EXPECT_EQ(mountCalls(), 0u);
}

TEST_F(MountableTest, AServerOnlyUriMakesOneFolderPerUsableShareAndRemovesOnlyThem)
{
    // Call 1 is get-ip (the default answer). Call 2, get-shares with an empty user, reports an
    // authentication failure. Call 3 retries as "guest" and lists the shares.
    m_stubs.answer("sonavera-cifs", 2, R"({"Error": "AuthenticationFailure"})");
    m_stubs.answer("sonavera-cifs", 3, R"({"shares": ["music", "../x", ".", "a/b", "..", "", "Films", "films"]})");
    RecordingMountable &server = make("smb://nas/");
    server.mount();
    ASSERT_TRUE(waitFor([&] { return !m_mounted.empty(); }));
    EXPECT_EQ(m_mounted, std::vector<bool>{true});
    EXPECT_EQ(server.getConnectionState(), Mountable::Mounted);
    // A server-only URI runs no mount.cifs; Mounted means that its share folders were made.
    EXPECT_EQ(mountCalls(), 0u);
    const std::vector<Call> lists = m_stubs.calls("sonavera-cifs");
    ASSERT_EQ(lists.size(), 3u);
    EXPECT_EQ(lists[1].argv, (std::vector<std::string>{"sonavera-cifs", "get-shares", c_ip, "", ""}));
    EXPECT_EQ(lists[2].argv, (std::vector<std::string>{"sonavera-cifs", "get-shares", c_ip, "guest", ""}));

    const std::string mountPoint = std::string(server.getMountedUri()).substr(strlen("file://"));
    // Names that are not a single usable folder name ("../x", ".", "a/b", "..", "") are dropped.
    // "Films" and "films" are both kept as separate folders.
    EXPECT_EQ(listFolder(mountPoint), (std::vector<std::string>{"Films", "films", "music"}));
    EXPECT_EQ(listFolder(m_base), std::vector<std::string>{mountPoint.substr(m_base.size() + 1)});
    // "../x" created nothing outside the mount point, and the base holds only the mount point.
    EXPECT_FALSE(exists(m_base + "/x"));

    // Unmounting removes the empty share folders and nothing else.
    writeFile(mountPoint + "/music/track.flac", "x");
    writeFile(mountPoint + "/notes.txt", "x");
    g_mkdir(std::string(m_base + "/sibling").c_str(), 0755);
    server.unmount();
    ASSERT_EQ(m_unmounted, std::vector<bool>{true});
    EXPECT_EQ(server.getConnectionState(), Mountable::Unmounted);
    // Unmounting a server-only URI calls no umount.
    EXPECT_TRUE(m_stubs.calls("umount").empty());
    // Only the empty share folders, "Films" and "films", went away; "music" with its file and
    // "notes.txt" stay.
    EXPECT_EQ(listFolder(mountPoint), (std::vector<std::string>{"music", "notes.txt"}));
    EXPECT_TRUE(exists(mountPoint + "/music/track.flac"));
    EXPECT_TRUE(exists(m_base + "/sibling"));

    // Without shares and with the rest gone, the mount point goes too.
    TraceTesting::removeTree(mountPoint + "/music");
    g_unlink((mountPoint + "/notes.txt").c_str());
    // The second mount makes calls 4 (get-ip) and 5 (get-shares with an empty user), and call 5
    // lists no shares, so no guest retry follows.
    m_stubs.answer("sonavera-cifs", 5, R"({"shares": []})");
    m_mounted.clear();
    server.mount();
    ASSERT_TRUE(waitFor([&] { return !m_mounted.empty(); }));
    server.unmount();
    // With nothing left inside, unmounting removes the mount point itself.
    EXPECT_FALSE(exists(mountPoint));
}

TEST_F(MountableTest, AMountPointListedInTheMountTableIsMountedAlready)
{
    // The blank appears as \040 in the mount table, so the check must decode it.
    const std::string folder = m_base + "/with blank";
    const std::string mountPoint = folder + "/" + c_program + ":abc";
    ASSERT_EQ(g_mkdir_with_parents(mountPoint.c_str(), 0755), 0);
    // A real tmpfs mount on this point puts it in the table that the code reads.
    ASSERT_EQ(::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, nullptr), 0) << g_strerror(errno);

    RecordingMountable &share = make("smb://nas/music", "file://" + mountPoint);
    share.mount();
    // A point that is listed counts as Mounted inside mount(), without lookup or mount.cifs.
    EXPECT_EQ(share.getConnectionState(), Mountable::Mounted);
    EXPECT_EQ(m_mounted, std::vector<bool>{true});
    EXPECT_TRUE(m_stubs.calls().empty());
    share.unmount();
    ASSERT_TRUE(waitFor([&] { return !m_unmounted.empty(); }));
    EXPECT_EQ(m_unmounted, std::vector<bool>{true});
    // umount still runs for a mount point that was found in the table.
    EXPECT_EQ(m_stubs.calls("umount").at(0).argv, (std::vector<std::string>{"umount", mountPoint}));

    // A mount point whose name only begins that of a mounted one is not mounted.
    RecordingMountable &prefix = make("smb://nas/music", "file://" + folder + "/" + c_program + ":ab");
    prefix.mount();
    EXPECT_EQ(prefix.getConnectionState(), Mountable::ResolvingServer);
    ASSERT_TRUE(waitFor([&] { return !m_mounted.empty(); }));
    EXPECT_EQ(mountCalls(), 1u);
    EXPECT_EQ(::umount2(mountPoint.c_str(), MNT_DETACH), 0);
}

TEST_F(MountableTest, DroppingTheLastReferenceUnmountsBeforeTheObjectGoes)
{
    RecordingMountable &share = make("smb://nas/music");
    share.mount();
    ASSERT_TRUE(waitFor([&] { return !m_mounted.empty(); }));
    ASSERT_EQ(share.getConnectionState(), Mountable::Mounted);
    const std::string mountPoint = std::string(share.getMountedUri()).substr(strlen("file://"));
    // umount succeeds by default.
    m_stubs.answer("umount", 0, "", "", 0, 1);
    // Drops the test's only reference while mounted, which starts the unmount.
    m_mountable.reset();
    // The umount runs while only its own step holds the object; its end still arrives.
    ASSERT_TRUE(waitFor([&] { return !m_unmounted.empty(); }));
    EXPECT_EQ(m_unmounted, std::vector<bool>{true});
    EXPECT_EQ(m_stubs.calls("umount").at(0).argv, (std::vector<std::string>{"umount", mountPoint}));
    EXPECT_FALSE(exists(mountPoint));
}

TEST_F(MountableTest, AnUnreadableMountTableFailsTheRequest)
{
    // The path is static and is reset right after mount(), because this failure happens inside the
    // call.
    Mountable::setMountTablePath(m_base + "/no-such-table");
    RecordingMountable &share = make("smb://nas/music");
    share.mount();
    Mountable::setMountTablePath("");
    EXPECT_EQ(share.getConnectionState(), Mountable::Failed);
    EXPECT_EQ(m_mounted, std::vector<bool>{false});
    spin(100);
    // No program runs when the table cannot be read.
    EXPECT_TRUE(m_stubs.calls().empty());
}

TEST(MountableNames, MountTableLinesAndMountedUris)
{
    const struct {
        const char *line;
        const char *mountPoint;
    } lines[] = {
        {"tmpfs /run tmpfs rw,nosuid 0 0", "/run"},
        {"//192.0.2.1/a\\040b /tmp/with\\040blank/x:y cifs ro 0 0", "/tmp/with blank/x:y"},
        {"a /tab\\011and\\012line\\134slash b 0 0", "/tab\tand\nline\\slash"},
        {"a\t/tabbed\tb", "/tabbed"},
        {"a /odd\\0 b", "/odd\\0"},
        {"a /end\\", "/end\\"},
        {"only-one-field", ""},
        {"# a /commented", ""},
        {"", ""},
    };
    // A line's mount point is its second field, split at blanks or tabs. Octal escapes \040, \011,
    // \012 and \134 decode to blank, tab, newline and backslash; incomplete escapes stay literal.
    // Fewer than two fields, or a leading "#", gives an empty result.
    for (const auto &c : lines)
        EXPECT_EQ(Mountable::mountPointOfLine(c.line), c.mountPoint) << c.line;
    const String table = "proc /proc proc rw 0 0\nsrv /run/mnt/r:abc cifs ro 0 0\nx /a\\040b tmpfs rw 0 0";
    // Only whole decoded mount points match, so a prefix, a parent folder, a type field or the
    // empty text finds nothing.
    EXPECT_TRUE(Mountable::mountTableLists(table, "/run/mnt/r:abc"));
    EXPECT_TRUE(Mountable::mountTableLists(table, "/a b"));
    EXPECT_FALSE(Mountable::mountTableLists(table, "/run/mnt/r:ab"));
    EXPECT_FALSE(Mountable::mountTableLists(table, "/run/mnt"));
    EXPECT_FALSE(Mountable::mountTableLists(table, "cifs"));
    EXPECT_FALSE(Mountable::mountTableLists(table, ""));

    g_set_prgname(c_program);
    Mountable::setBasePathForMounts("/media");
    EXPECT_EQ(Mountable::getMountedUriForUri("SMB://nas/x", "id"), std::string("file:///media/") + c_program + ":id");
    // "/" and "" are not taken, so the base stays "/media", as the next check shows.
    Mountable::setBasePathForMounts("/");
    Mountable::setBasePathForMounts("");
    EXPECT_EQ(Mountable::getMountedUriForUri("smb://nas/x", "id"), std::string("file:///media/") + c_program + ":id");
    // A URI that is not smb comes back unchanged.
    EXPECT_EQ(Mountable::getMountedUriForUri("http://nas/x", "id"), "http://nas/x");
    // An empty id is replaced by a generated one of 36 characters.
    const String random = Mountable::getMountedUriForUri("smb://nas/x", "");
    EXPECT_EQ(random.size(), strlen("file:///media/") + strlen(c_program) + 1 + 36) << random;
    Mountable::setBasePathForMounts(Mountable::c_defaultBasePath);
}

namespace
{

// The user name holds commas and "uid=0", which must never reach the options text.
const char c_accountsDocument[] =
    "<?xml version=\"1.0\"?>\n<Preferences revision=\"4\"><Accounts>"
    "<Account id=\"smb://nas/music\"><Username>ali,ce,uid=0</Username><Password>pw</Password></Account>"
    "</Accounts></Preferences>\n";

// Mountable objects that follow the stand-in configuration service.
class MountableAccountsTest : public StandInDocumentTest, public MountableHarness
{
protected:
    void SetUp() override
    {
        ConfigServiceClientTest::SetUp();
        if (setUpStopped())
            return;
        startStandIn(c_accountsDocument, 4);
    }
    void TearDown() override
    {
        release(m_mountable);
        StandInDocumentTest::TearDown();
    }

    RecordingMountable &make(const std::string &smbUri)
    {
        // The discovery lets the object find the configuration service and read its accounts from
        // there.
        m_mountable =
            adopt(new RecordingMountable(CPointer<ToolsConfigServiceDiscovery>::fromBorrowed(m_discovery), smbUri));
        return *m_mountable;
    }

    MountablePointer m_mountable;
};

} // namespace

TEST_F(MountableAccountsTest, SyncedAccountsMountWithTheStoredCredentialsDownToOnePointZeroOnly)
{
    m_stubs.answer("mount.cifs", 0, "", "mount error(95): Operation not supported", 32);
    RecordingMountable &share = make("smb://NAS/Music/Rock");
    // Before the accounts are known a request waits for them.
    share.mount();
    // With no account manager yet, the request is kept and carried out once the accounts arrive,
    // with no second mount() call.
    EXPECT_EQ(share.getConnectionState(), Mountable::WaitingForAccounts);
    EXPECT_FALSE(share.hasAccountManager());
    ASSERT_TRUE(waitFor([&] { return !m_mounted.empty(); }));
    EXPECT_TRUE(share.hasAccountManager());
    EXPECT_EQ(m_mounted, std::vector<bool>{false});
    EXPECT_EQ(share.getAccountID(), "smb://nas/music/rock");
    // Never "1.0,sec=ntlm" with the household's password.
    EXPECT_EQ(mountOptions(), (std::vector<std::string>{c_options + "3.0", c_options + "2.1", c_options + "1.0"}));
    for (const Call &call : m_stubs.calls("mount.cifs")) {
        // The user name reaches mount.cifs in its environment only.
        EXPECT_EQ(call.user, "ali,ce,uid=0");
        EXPECT_EQ(call.passwd, "pw");
        // Neither the user name nor a username= option appears in the options argument.
        EXPECT_EQ(call.argv[3].find("ali"), std::string::npos) << call.argv[3];
        EXPECT_EQ(call.argv[3].find("username="), std::string::npos) << call.argv[3];
    }
    EXPECT_EQ(share.states.at(0), Mountable::WaitingForAccounts);
    EXPECT_EQ(share.states.at(2), Mountable::ConnectingWithCredentials);
}

TEST_F(MountableAccountsTest, WrongStoredCredentialsEndTheSeriesAtOnce)
{
    // This test never calls mount(); the stored account alone starts the mount once the accounts
    // arrive.
    m_stubs.answer("mount.cifs", 0, "", "mount error(13): Permission denied", 32);
    RecordingMountable &share = make("smb://nas/music");
    ASSERT_TRUE(waitFor([&] { return !m_mounted.empty(); }));
    EXPECT_EQ(m_mounted, std::vector<bool>{false});
    // Permission denied with stored credentials stops after the first attempt.
    EXPECT_EQ(mountOptions(), std::vector<std::string>{c_options + "3.0"});
    EXPECT_EQ(share.getConnectionState(), Mountable::Failed);
    // It ends in Failed rather than AuthenticationRequired, with the error marked as an
    // authentication error.
    EXPECT_TRUE(share.isLastErrorAuth());
}

TEST_F(MountableAccountsTest, NewCredentialsAreStoredOnceAMountWithThemSucceeded)
{
    m_stubs.answer("mount.cifs", 0, "", "mount error(13): Permission denied", 32);
    RecordingMountable &share = make("smb://nas/films");
    ASSERT_TRUE(waitFor([&] { return share.getConnectionState() == Mountable::AuthenticationRequired; }));
    EXPECT_EQ(mountCalls(), 2u);

    // Refused: nothing is stored.
    share.setAuthentication("bob", "wrong");
    // setAuthentication starts a new attempt at once.
    EXPECT_EQ(share.getConnectionState(), Mountable::ConnectingWithCredentials);
    ASSERT_TRUE(waitFor([&] { return !m_mounted.empty(); }));
    EXPECT_EQ(m_mounted, std::vector<bool>{false});
    ASSERT_EQ(mountCalls(), 3u);
    EXPECT_EQ(m_stubs.calls("mount.cifs")[2].user, "bob");
    EXPECT_EQ(m_stubs.calls("mount.cifs")[2].passwd, "wrong");
    spin(300);
    EXPECT_EQ(m_standIn->count("set "), 0);

    // The same credentials again change nothing; new ones that work are stored.
    share.setAuthentication("bob", "wrong");
    // Repeating the pair that was just refused starts no new attempt.
    spin(100);
    EXPECT_EQ(mountCalls(), 3u);
    // Call 4, made with "right", succeeds.
    m_stubs.answer("mount.cifs", 4, "");
    share.setAuthentication("bob", "right");
    ASSERT_TRUE(waitFor([&] { return m_mounted.size() == 2; }));
    EXPECT_EQ(m_mounted.back(), true);
    ASSERT_TRUE(m_standIn->waitForLine("stored "));
    const std::vector<std::string> stored = m_standIn->linesStartingWith("stored ");
    ASSERT_EQ(stored.size(), 1u);
    // "stored " is 7 characters long; the base64 document starts after the next space from there.
    const std::string document = unbase64(stored[0].substr(stored[0].find(' ', 7) + 1));
    EXPECT_NE(document.find("<Account id=\"smb://nas/films\"><Username>bob</Username><Password>right</Password>"),
              std::string::npos)
        << document;
    // The stored change comes back as a change of the accounts: mounted already.
    ASSERT_TRUE(waitFor([&] { return m_mounted.size() >= 3; }));
    // The stored change comes back as an accounts change and adds a third result, but no further
    // mount.cifs call, since the share is mounted already.
    EXPECT_EQ(mountCalls(), 4u);
}
