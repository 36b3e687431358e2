// ctest: net
// The update pipeline against real update locations: Python HTTP servers on 127.0.0.1 inside the
// test's own network namespace, images named by sha256sum and signed by openssl with a key made
// at test time, and openssl s_server as an HTTPS location with a self-signed certificate. Image
// folders that a download would fill are small tmpfs mounts of the test's own.
#include "systems/sonavera_platform_private.h"
#include "update/update_check_private.h"

#include "GlibPoolThreadsEnd.h"
#include "LogCatcher.h"
#include "SoupRequestsSupport.h"
#include "UpdateTestHelpers.h"

#include <sonavera/sonavera.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <gio/gio.h>
#include <glib/gstdio.h>

#include <arpa/inet.h>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

using namespace UpdateTesting;
using LogLinesTesting::LogCatcher;
using SoupRequestsSupport::RequestWatch;

namespace
{

// Registering the environment at static initialisation hands it to gtest, which owns it and runs
// its set-up and tear-down around the whole run; the pointer is kept only so the call has
// somewhere to go.
const testing::Environment *const s_poolThreadsEnd = testing::AddGlobalTestEnvironment(new GlibPoolThreadsEnd);

// SetUp writes this to /etc/sonavera-version, and descriptions are judged against it: 4.2.0 counts
// as newer, 4.1.0 as the same and 4.0.9 as older.
constexpr const char *c_installedVersion = "4.1.0";
// Exported as the virtualised hardware id and passed to every offered update, which is why the
// description files here are named "16.updates" and the X-Model header reads "Sonavera_16".
constexpr int c_hardwareType = 16;
// Every server of these cases listens on the loopback address; a checker or a download lets libsoup
// finish its request after it reported, so the helpers wait for the requests before the server goes.
constexpr const char *c_loopbackUrls = "http://127.0.0.1:";

// ---------------------------------------------------------------------------------------------
// Fixture: the device is hardware type 16 running 4.1.0, virtualised.

class Update : public ::testing::Test
{
protected:
    // The variable and the version file are put in place before the platform reset, so the
    // platform layer starts from this fixture's identity rather than an earlier test's.
    // RequestsCarryTheDeviceIdentity uses the same reset to switch identity partway through.
    void SetUp() override
    {
        // A skip in SetUp still runs TearDown, and forget() is harmless on the default members.
        if (!g_getenv("SANDBOX_DIR"))
            GTEST_SKIP() << "runs only inside testing/sandbox --net (writes /etc/sonavera-version)";
        g_setenv("SONAVERA_VIRTUALISED_HARDWARE_ID", std::to_string(c_hardwareType).c_str(), TRUE);
        writeFile("/etc/sonavera-version", std::string(c_installedVersion) + "\n");
        _sonavera_platform_reset_for_tests(nullptr);
        // The update folder sits inside the per-test TempDir, so every test starts without one and
        // can compare its listing to exact contents.
        m_destination = m_dir / "update";
    }
    // Releases the reference a finished check may have left in m_finished.
    void TearDown() override { forget(); }

    // Ready for the next check.
    void forget()
    {
        // The object is released before the Outcome is reset, because resetting first would drop
        // the pointer and leak the reference.
        g_clear_object(&m_finished.value);
        m_finished = {};
        m_downloads = 0;
    }

    // A location folder offering one update: its description, image and signature. The id is
    // the image's sha256sum; returns it.
    std::string offer(const std::string &folder, const std::string &version, const std::string &image,
                      const SigningKey &key)
    {
        // The hardware type is always this fixture's 16, so the description is the one this device
        // asks for.
        return offerUpdate(folder, c_hardwareType, version, image, key);
    }

    // Runs a checker over the locations to its end.
    void check(const std::vector<std::string> &locations, const SigningKey &key, gint throttle = 0)
    {
        // Builds a NULL-terminated array of C strings. The pointers borrow from locations, which
        // outlives the checker. An empty list yields just {nullptr}, the "none" case that ends as
        // not-checked.
        std::vector<const gchar *> vector;
        for (const auto &l : locations)
            vector.push_back(l.c_str());
        vector.push_back(nullptr);
        // Made before the checker so that every request the checker sends to a loopback URL is
        // seen.
        RequestWatch requests(c_loopbackUrls);
        UpdateChecker *checker = update_checker_new(vector.data(), m_destination.c_str(), key.publicPem.c_str(),
                                                    throttle, "device-1", "system-1", TRUE);
        // Both handlers are connected before start, so a report emitted from within
        // update_checker_start, as a load's "done" can be, is not lost.
        g_signal_connect(checker, "finished", G_CALLBACK(onInfo), &m_finished);
        g_signal_connect(checker, "download", G_CALLBACK(countDownload), &m_downloads);
        update_checker_start(checker);
        // EXPECT rather than ASSERT, so that even if finished never comes the checker is still
        // released and the request watch still waited on.
        EXPECT_TRUE(waitFor([&] { return m_finished.emitted; }));
        // Read after finished and before the unref. It stays UPDATE_ERROR_NOT_CHECKED when an
        // update was found, as NewestUpdateIsLoadedAndVerified shows.
        m_error = update_checker_get_error(checker);
        g_object_unref(checker);
        // The checker is already gone here, but its requests may still be running; waiting keeps
        // the server alive until they end.
        EXPECT_TRUE(requests.waitUntilEnded());
    }

    // Per-test folder holding signing keys, request records and the update folder; only the keys,
    // "update" and files a test writes appear in it.
    TempDir m_dir;
    std::string m_destination;
    // Holds the reference to the UpdateInfo a "finished" signal delivered, or null when none was
    // found; forget() releases it.
    Outcome<UpdateInfo *> m_finished;
    // Number of "download" signals a check emitted, i.e. how many image downloads it began.
    int m_downloads = 0;
    UpdateError m_error = UPDATE_ERROR_NOT_CHECKED;
};

// ---------------------------------------------------------------------------------------------
// Image verification

gboolean verify(const std::string &image, const std::string &signature, const std::string &checksum,
                const std::string &pubkey)
{
    // Runs one scrutinizer to its report and returns the verdict; used by the table test below.
    UpdateScrutinizer *scrutinizer =
        update_scrutinizer_new(image.c_str(), signature.c_str(), checksum.c_str(), pubkey.c_str());
    Outcome<gboolean> finished;
    g_signal_connect(scrutinizer, "finished", G_CALLBACK(onBoolean), &finished);
    update_scrutinizer_start(scrutinizer);
    EXPECT_TRUE(waitFor([&] { return finished.emitted; }));
    // One report only.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    // The drain above dispatches anything still pending, so a second emission would show here as a
    // count of 2.
    EXPECT_EQ(finished.count, 1);
    g_object_unref(scrutinizer);
    return finished.value;
}

// Each case writes its image, takes the checksum and signs it while the file is sound, and only
// then applies its flaw, so that exactly one thing differs from a good update.
TEST_F(Update, ScrutinizerAcceptsOnlyTheNamedImageSignedByTheKey)
{
    const SigningKey key(m_dir, "signer");
    const SigningKey stranger(m_dir, "stranger");
    // flaw gets the checksum by reference and may alter it. byStranger signs with the other key
    // while verification still uses key's public PEM.
    struct Case {
        const char *name;
        std::string image;
        std::function<void(const std::string &image, const std::string &signature, std::string &checksum)> flaw;
        bool byStranger;
        gboolean verified;
    } cases[] = {
        {"sound", pattern(100000, 1), nullptr, false, TRUE},
        {"flipped image byte", pattern(100000, 1), [](auto &image, auto &, auto &) { flipByte(image, 5000); }, false,
         FALSE},
        {"flipped signature byte", pattern(100000, 1),
         [](auto &, auto &signature, auto &) { flipByte(signature, 100); }, false, FALSE},
        {"empty image", "", nullptr, false, FALSE},
        {"empty signature", pattern(1000, 2), [](auto &, auto &signature, auto &) { writeFile(signature, ""); }, false,
         FALSE},
        {"no signature", pattern(1000, 2), [](auto &, auto &signature, auto &) { g_unlink(signature.c_str()); }, false,
         FALSE},
        {"no image", pattern(1000, 2), [](auto &image, auto &, auto &) { g_unlink(image.c_str()); }, false, FALSE},
        {"upper-case checksum", pattern(1000, 3),
         [](auto &, auto &, auto &checksum) {
             // sha256sum prints lower-case hex, so this is the same digest in upper case; refusing
             // it shows the checksum is compared case-sensitively.
             for (auto &ch : checksum)
                 ch = g_ascii_toupper(ch);
         },
         false, FALSE},
        {"other key", pattern(1000, 4), nullptr, true, FALSE},
    };
    // Gives each case its own file: the first is image-0, the second image-1, and so on, so
    // leftovers from one case never reach the next.
    int n = 0;
    for (auto &c : cases) {
        const std::string image = m_dir / ("image-" + std::to_string(n));
        const std::string signature = image + ".sign";
        ++n;
        writeFile(image, c.image);
        // Taken from the unflawed file. "flipped image byte" therefore verifies against the
        // original digest, and "no image" deletes a file whose digest was already taken.
        std::string checksum = sha256sum(image);
        (c.byStranger ? stranger : key).sign(image, signature);
        if (c.flaw)
            c.flaw(image, signature, checksum);
        // Always checked against key's public PEM, which is what makes the stranger-signed case
        // fail.
        EXPECT_EQ(verify(image, signature, checksum, key.publicPem), c.verified) << c.name;
    }
}

// Names of this process's threads as the kernel keeps them (at most 15 characters).
std::vector<std::string> threadNames()
{
    // Each entry of /proc/self/task is one thread; its comm file holds the name followed by a
    // newline.
    std::vector<std::string> names;
    for (const auto &task : listFolder("/proc/self/task")) {
        std::string name = readFile("/proc/self/task/" + task + "/comm");
        // Cuts at the trailing newline; without one, find returns npos and the whole text is kept.
        names.push_back(name.substr(0, name.find('\n')));
    }
    return names;
}

TEST_F(Update, ScrutinizerWorksOnAThreadOfItsOwn)
{
    const SigningKey key(m_dir, "signer");
    const std::string image = m_dir / "image", signature = m_dir / "image.sign", fifo = m_dir / "fifo";
    writeFile(image, pattern(1000, 6));
    key.sign(image, signature);
    // The worker reads the signature first: from a FIFO it waits until the test has looked.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The FIFO stands in the signature's place. Opening a FIFO for reading blocks until a writer
    // opens it, so the worker stays stuck until the test writes.
    UpdateScrutinizer *scrutinizer =
        update_scrutinizer_new(image.c_str(), fifo.c_str(), sha256sum(image).c_str(), key.publicPem.c_str());
    Outcome<gboolean> finished;
    g_signal_connect(scrutinizer, "finished", G_CALLBACK(onBoolean), &finished);
    update_scrutinizer_start(scrutinizer);
    // Cut to the 15 characters the kernel keeps, here "update scruntin"; the spelling is the one
    // this code expects.
    const std::string name = std::string("update scruntinizer thread").substr(0, 15);
    // Polls until a thread with that name exists, so the work has left the calling thread.
    EXPECT_TRUE(waitFor([&] {
        const auto names = threadNames();
        return std::find(names.begin(), names.end(), name) != names.end();
    }));
    // The worker is still blocked on the FIFO, so no report can have come yet.
    EXPECT_FALSE(finished.emitted);
    const std::string bytes = readFile(signature);
    // A reader is already waiting, so this open returns at once instead of blocking.
    const int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Closing the write end after the full signature gives the reader its end of file.
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    close(fd);
    EXPECT_TRUE(waitFor([&] { return finished.emitted; }));
    // The FIFO carried the real signature and the checksum is the image's own, so the result must
    // be TRUE.
    EXPECT_TRUE(finished.value);
    g_object_unref(scrutinizer);
}

TEST_F(Update, ScrutinizerDroppedBeforeItReportsStaysSilent)
{
    const SigningKey key(m_dir, "signer");
    const std::string image = m_dir / "image";
    // An 8 MiB image (8 << 20 bytes) keeps the worker hashing long enough for the unref to land
    // while work is under way or a report is pending.
    writeFile(image, pattern(8 << 20, 5));
    key.sign(image, image + ".sign");
    const std::string checksum = sha256sum(image);
    // Three rounds give the unref several chances to land at different points of the work.
    for (int round = 0; round < 3; ++round) {
        UpdateScrutinizer *scrutinizer =
            update_scrutinizer_new(image.c_str(), (image + ".sign").c_str(), checksum.c_str(), key.publicPem.c_str());
        Outcome<gboolean> finished;
        g_signal_connect(scrutinizer, "finished", G_CALLBACK(onBoolean), &finished);
        update_scrutinizer_start(scrutinizer);
        // Still hashing, or already waiting to report: either way nothing may come after this.
        g_object_unref(scrutinizer);
        // Dispatches every source that is ready; a report queued by the dropped scrutinizer would
        // be delivered here.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        EXPECT_FALSE(finished.emitted);
    }
}

// ---------------------------------------------------------------------------------------------
// Descriptions

TEST_F(Update, DescriptionsAreJudgedByTheirFirstGroupIdAndVersion)
{
    // The one id the accepted cases use: 64 lower-case characters. The 63- and 65-character and
    // upper-case forms are all refused.
    const std::string id(64, 'a');
    // versionCheck FALSE skips the comparison, so the same version and even a missing one are
    // accepted. "second group ignored" is refused because its first group is older, although the
    // second is 9.0.
    struct Case {
        const char *name;
        std::string text;
        gboolean versionCheck;
        bool accepted;
    } cases[] = {
        {"newer", "[" + id + "]\nversion=4.2.0\n", TRUE, true},
        {"same version", "[" + id + "]\nversion=4.1.0\n", TRUE, false},
        {"same version without checks", "[" + id + "]\nversion=4.1.0\n", FALSE, true},
        {"older", "[" + id + "]\nversion=4.0.9\n", TRUE, false},
        {"no version", "[" + id + "]\ndescription=x\n", TRUE, false},
        {"no version without checks", "[" + id + "]\n", FALSE, true},
        {"no group", "# nothing\n", FALSE, false},
        {"dot-dot group", "[../x]\nversion=9.0\n", FALSE, false},
        {"upper-case id", "[" + std::string(64, 'A') + "]\nversion=9.0\n", FALSE, false},
        {"short id", "[" + std::string(63, 'a') + "]\nversion=9.0\n", FALSE, false},
        {"long id", "[" + std::string(65, 'a') + "]\nversion=9.0\n", FALSE, false},
        {"id with a slash", "[" + std::string(31, 'a') + "/" + std::string(32, 'a') + "]\nversion=9.0\n", FALSE, false},
        {"second group ignored", "[" + id + "]\nversion=4.0\n[" + std::string(64, 'b') + "]\nversion=9.0\n", TRUE,
         false},
    };
    for (const auto &c : cases) {
        GKeyFile *keyfile = g_key_file_new();
        // Every text is valid key-file syntax, "# nothing" included, so each refusal comes from
        // _update_check_accept and not from parsing.
        ASSERT_TRUE(g_key_file_load_from_data(keyfile, c.text.data(), c.text.size(), G_KEY_FILE_NONE, nullptr))
            << c.name;
        // Returns a new UpdateInfo when the first group passes, or nullptr; the installed version
        // is passed in explicitly rather than read from the system.
        UpdateInfo *info = _update_check_accept("http://loc", keyfile, c.versionCheck, c_installedVersion);
        EXPECT_EQ(info != nullptr, c.accepted) << c.name;
        if (info) {
            // Every accepted case uses id, so an accepted info must carry exactly that group name.
            EXPECT_EQ(std::string(update_info_get_id(info)), id) << c.name;
        }
        // g_clear_object does nothing on null, so refused cases need no branch.
        g_clear_object(&info);
        g_key_file_free(keyfile);
    }
}

TEST_F(Update, InfoFromKeyFileReadsOnlyTheFirstGroup)
{
    const std::string text = "# comment\n[first]\ndescription=Spring release\nversion=4.2.0\n"
                             "error-after-num-files=12\n[second]\nversion=9.9\nerror-after-num-files=3\n";
    GKeyFile *keyfile = g_key_file_new();
    ASSERT_TRUE(g_key_file_load_from_data(keyfile, text.data(), text.size(), G_KEY_FILE_NONE, nullptr));
    // Unlike _update_check_accept, this takes the group name "first" as the id without checking
    // its form.
    UpdateInfo *info = update_info_new_from_keyfile("http://loc", keyfile);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(update_info_get_location(info), "http://loc");
    EXPECT_STREQ(update_info_get_id(info), "first");
    EXPECT_STREQ(update_info_get_description(info), "Spring release");
    EXPECT_STREQ(update_info_get_version(info), "4.2.0");
    // 12 comes from the first group; the second group's 3 is never read.
    EXPECT_EQ(update_info_get_error_after_num_files(info), 12);
    g_object_unref(info);

    const std::string odd = "[x]\nerror-after-num-files=twelve\n";
    // The same GKeyFile is loaded again; the expectations below show that nothing from the first
    // text survives.
    ASSERT_TRUE(g_key_file_load_from_data(keyfile, odd.data(), odd.size(), G_KEY_FILE_NONE, nullptr));
    info = update_info_new_from_keyfile("http://loc", keyfile);
    ASSERT_NE(info, nullptr);
    // A value that is not a number reads as 0, and absent keys give NULL strings.
    EXPECT_EQ(update_info_get_error_after_num_files(info), 0);
    EXPECT_EQ(update_info_get_version(info), nullptr);
    EXPECT_EQ(update_info_get_description(info), nullptr);
    g_object_unref(info);
    g_key_file_free(keyfile);
}

TEST_F(Update, ErrorEnumerationAndDomain)
{
    // Values 0 to 3 with their nicks, in the order of the enumeration.
    const struct {
        gint value;
        const char *nick;
    } values[] = {{0, "not-checked"}, {1, "no-update-available"}, {2, "servers-unreachable"}, {3, "download-failed"}};
    for (const auto &v : values)
        EXPECT_STREQ(tools_enum_value_get_nick(UPDATE_TYPE_ERROR, v.value), v.nick);
    EXPECT_STREQ(g_type_name(UPDATE_TYPE_ERROR), "UpdateError");
    // The quark string is part of what the error domain is matched against, so it is checked
    // verbatim.
    EXPECT_STREQ(g_quark_to_string(UPDATE_ERROR), "sonavera-update-error-quark");
}

// ---------------------------------------------------------------------------------------------
// Downloads

struct DownloadRun {
    // Whether update_download_new returned an object; when it did not, only error is filled in.
    bool created = false;
    Outcome<gboolean> finished;
    gboolean reached = FALSE;
    // Starts at -1, so a run that never reached the getter is told apart from a progress of 0.
    gint progress = -1;
    guint32 size = 0;
    std::string file;
    // Owned by the run and freed in the destructor; set either by update_download_new or as a copy
    // of the download's error.
    GError *error = nullptr;
    // Wall time from start to finished, used to check that throttling slowed the transfer.
    gint64 elapsedMs = 0;
    ~DownloadRun() { g_clear_error(&error); }
};

void download(DownloadRun &r, const std::string &url, const std::string &destination, gint throttle = 0,
              const char *deviceId = "device-1", const char *systemId = "system-1")
{
    // The session is released right after the download is made; the rest of the run shows the
    // download keeps working without this reference.
    SoupSession *session = soup_session_new();
    RequestWatch requests(session);
    UpdateDownload *d =
        update_download_new(session, url.c_str(), destination.c_str(), throttle, deviceId, systemId, &r.error);
    g_object_unref(session);
    // On failure the download could not be made and r.error says why, so there is nothing to
    // start.
    r.created = d != nullptr;
    if (!d)
        return;
    // Connected before start so that an early report is not missed.
    g_signal_connect(d, "finished", G_CALLBACK(onBoolean), &r.finished);
    // Taken just before start, so the elapsed time covers every throttle pause.
    const gint64 start = g_get_monotonic_time();
    EXPECT_TRUE(update_download_start(d));
    EXPECT_TRUE(waitFor([&] { return r.finished.emitted; }));
    r.elapsedMs = (g_get_monotonic_time() - start) / 1000;
    // All results are read after finished and before the unref, while the object still exists.
    r.reached = update_download_has_reached_server(d);
    r.progress = update_download_get_progress(d);
    r.size = update_download_get_filesize(d);
    r.file = update_download_get_filename(d);
    // The getter's error belongs to d, which is released next, so the run keeps a copy of its own.
    if (const GError *e = update_download_get_error(d))
        r.error = g_error_copy(e);
    g_object_unref(d);
    EXPECT_TRUE(requests.waitUntilEnded());
}

// "chunked" sends no Content-Length, so progress has nothing to be a share of and stays 0, while
// the plain reply reaches 100.
TEST_F(Update, DownloadWritesTheReplyWithProgressAndThrottle)
{
    struct Case {
        const char *name;
        bool chunked;
        gint throttle;
        size_t size;
        gint progress;
        gint64 shortestMs;
    } cases[] = {
        {"plain", false, 0, 50000, 100, 0},
        {"chunked, without Content-Length", true, 0, 60000, 0, 0},
        // 200000 bytes at 100 bytes per millisecond; the last pause may be skipped (10 ms or less).
        {"throttled", false, 100, 200000, 100, 1985},
    };
    // Raised after each case so that every case serves a different body.
    unsigned seed = 7;
    for (const auto &c : cases) {
        TempDir served;
        const std::string body = pattern(c.size, seed++);
        writeFile(served / "image", body);
        // The special server can send the body chunked; the plain folder server announces its
        // length.
        auto server = c.chunked ? serveSpecial(served.path(), {"--chunked"}) : serveFolder(served.path());
        DownloadRun r;
        download(r, server->url() + "/image", m_destination, c.throttle);
        ASSERT_TRUE(r.created) << c.name;
        EXPECT_TRUE(r.finished.value) << c.name;
        EXPECT_TRUE(r.reached) << c.name;
        EXPECT_EQ(r.progress, c.progress) << c.name;
        EXPECT_EQ(r.size, body.size()) << c.name;
        // The file is named after the URL's last path segment, inside the destination folder.
        EXPECT_EQ(r.file, m_destination + "/image") << c.name;
        EXPECT_EQ(readFile(r.file), body) << c.name;
        // Only a lower bound: slow machines may take longer, but a throttled run must not finish
        // early.
        EXPECT_GE(r.elapsedMs, c.shortestMs) << c.name;
    }
}

TEST_F(Update, DownloadFailuresLeaveNoFileAndTellWhetherTheServerWasReached)
{
    TempDir served;
    // Both serve the same empty folder and answer every request with their fixed status.
    auto notFound = serveSpecial(served.path(), {"--status", "404"});
    auto broken = serveSpecial(served.path(), {"--status", "500"});
    struct Case {
        std::string url;
        bool reached;
        gint status; // 0: a transport error
    } cases[] = {
        {notFound->url() + "/image", true, 404},
        {broken->url() + "/image", true, 500},
        {closedLocation() + "/image", false, 0},
    };
    // The first two cases reach a server that answers with an error status; the last finds nothing
    // listening.
    for (const auto &c : cases) {
        // A stale file of the same name goes too.
        writeFile(m_destination + "/image", "stale");
        DownloadRun r;
        download(r, c.url, m_destination);
        ASSERT_TRUE(r.created) << c.url;
        EXPECT_TRUE(r.finished.emitted) << c.url;
        EXPECT_FALSE(r.finished.value) << c.url;
        EXPECT_EQ(r.reached, c.reached) << c.url;
        // Gone even though a stale file of that name was there before the download began.
        EXPECT_FALSE(exists(m_destination + "/image")) << c.url;
        ASSERT_NE(r.error, nullptr);
        if (c.status) {
            EXPECT_EQ(r.error->domain, UPDATE_HTTP_ERROR) << c.url;
            EXPECT_EQ(r.error->code, c.status) << c.url;
            // The message is the HTTP reason phrase for the status code.
            EXPECT_STREQ(r.error->message, c.status == 404 ? "Not Found" : "Internal Server Error") << c.url;
        } else {
            // A transport error carries some other domain; only that is asserted about it.
            EXPECT_NE(r.error->domain, UPDATE_HTTP_ERROR) << c.url;
        }
    }
}

TEST_F(Update, DownloadRefusesUrisThatNameNoFile)
{
    SoupSession *session = soup_session_new();
    // None of these names a file: no URI at all, a bare "/", a trailing "..", "%2e%2e", which
    // decodes to "..", and no path.
    for (const char *uri : {"not a uri", "http://127.0.0.1:1/", "http://127.0.0.1:1/a/..", "http://127.0.0.1:1/%2e%2e",
                            "http://127.0.0.1:1"}) {
        GError *error = nullptr;
        // Ids may be null; the refusal comes from the URI alone.
        UpdateDownload *d = update_download_new(session, uri, m_destination.c_str(), 0, nullptr, nullptr, &error);
        EXPECT_EQ(d, nullptr) << uri;
        ASSERT_NE(error, nullptr) << uri;
        EXPECT_TRUE(g_error_matches(error, G_IO_ERROR, G_IO_ERROR_INVALID_DATA)) << uri;
        EXPECT_STREQ(error->message, "Download URI is invalid") << uri;
        g_error_free(error);
        // d is expected to be null; clearing it anyway releases a download that was made against
        // expectation.
        g_clear_object(&d);
    }
    g_object_unref(session);
}

// A tmpfs of its own over a folder, so that a download that would fill it fills only that.
class SmallFileSystem
{
public:
    // Mounting needs the privileges the sandbox grants. A failure is reported through EXPECT, and
    // the destructor only unmounts what was mounted.
    SmallFileSystem(const std::string &path, const char *size) : m_path(path)
    {
        // The mount point has to exist before tmpfs can be mounted over it.
        g_mkdir_with_parents(path.c_str(), 0700);
        // Size is given in tmpfs syntax, such as "8m" for 8 MiB.
        const std::string options = std::string("mode=0700,size=") + size;
        m_mounted = mount("update-test", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
        EXPECT_TRUE(m_mounted) << path << ": " << g_strerror(errno);
    }
    // MNT_DETACH detaches even while files are still open, so the folder frees up for the next
    // case.
    ~SmallFileSystem()
    {
        if (m_mounted)
            umount2(m_path.c_str(), MNT_DETACH);
    }
    // Bytes in use; a tmpfs starts at 0.
    guint64 used() const
    {
        struct statvfs st;
        EXPECT_EQ(statvfs(m_path.c_str(), &st), 0);
        // Blocks in use times the fragment size; a folder the download emptied again gives 0.
        return guint64(st.f_blocks - st.f_bfree) * st.f_frsize;
    }

private:
    std::string m_path;
    bool m_mounted = false;
};

TEST_F(Update, EndlessDescriptionsAndSignaturesStopAtTheirLimits)
{
    const SigningKey key(m_dir, "signer");
    TempDir served;
    // Offers a normal update, so only the path given to --flood sends an endless reply.
    const std::string id = offer(served.path(), "4.2.0", pattern(3000, 20), key);
    struct Case {
        const char *name;
        std::string flooded;
        std::string logged;
    } cases[] = {
        {"description", "/16.updates", "Download is larger than its limit of 65536 bytes"},
        {"signature", "/" + id + ".sign",
         "Unable to download update signature: Download is larger than its limit of 4096 bytes"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto server = serveSpecial(served.path(), {"--flood", c.flooded});
        // Collects warnings in the Sonavera:Update domain for this case only.
        LogCatcher warnings("Sonavera:Update", G_LOG_LEVEL_WARNING);
        forget();
        check({server->url()}, key);
        EXPECT_EQ(m_finished.value, nullptr);
        EXPECT_EQ(m_error, UPDATE_ERROR_DOWNLOAD_FAILED);
        EXPECT_NE(warnings.text().find(c.logged), std::string::npos) << warnings.text();
        // The capped description must leave no copy in the temporary folder.
        EXPECT_FALSE(exists(std::string(g_get_tmp_dir()) + "/16.updates"));
        // Nothing is written to the update folder when the description or signature is refused.
        EXPECT_EQ(listFolder(m_destination), std::vector<std::string>{});
    }
}

TEST_F(Update, ImageDownloadsStopShortOfFillingTheirFolder)
{
    TempDir served;
    // Flooding replaces this content, so its bytes never go out.
    writeFile(served / "image", "never sent");
    struct Case {
        const char *name;
        std::vector<std::string> options;
    } cases[] = {
        {"chunked", {"--flood", "/image"}},
        {"announced larger than the free space", {"--flood", "/image", "--announce", "1073741824"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Mounted anew over the update folder each case and unmounted at the end of the iteration.
        const SmallFileSystem small(m_destination, "8m");
        auto server = serveSpecial(served.path(), c.options);
        DownloadRun r;
        download(r, server->url() + "/image", m_destination);
        EXPECT_TRUE(r.finished.emitted);
        EXPECT_FALSE(r.finished.value);
        EXPECT_TRUE(r.reached);
        ASSERT_NE(r.error, nullptr);
        EXPECT_TRUE(g_error_matches(r.error, UPDATE_ERROR, UPDATE_ERROR_DOWNLOAD_FAILED)) << r.error->message;
        // 8 MiB less the 1 MiB kept free.
        EXPECT_STREQ(r.error->message, "Download is larger than its limit of 7340032 bytes");
        // Stops at or before the limit and never writes past it.
        EXPECT_LE(r.size, 7340032u);
        EXPECT_FALSE(exists(r.file));
        // The partial file was removed, so the tmpfs is back to nothing in use.
        EXPECT_EQ(small.used(), 0u);
    }
}

TEST_F(Update, RequestsCarryTheDeviceIdentity)
{
    TempDir served;
    writeFile(served / "file", "x");
    const std::string record = m_dir / "requests";
    // The server appends one record per request, which recordedRequests reads back as JSON.
    auto server = serveSpecial(served.path(), {"--record", record});
    DownloadRun virtualised;
    download(virtualised, server->url() + "/file", m_destination, 0, "device-1", "system-1");

    // A device that is not virtualised and has no hardware type, without ids.
    g_unsetenv("SONAVERA_VIRTUALISED_HARDWARE_ID");
    // Every source points at a missing file, so no hardware type can be found.
    const SonaveraPlatformSources nowhere = {"/nonexistent/model", "/nonexistent/revision", "/nonexistent/cpuinfo"};
    _sonavera_platform_reset_for_tests(&nowhere);
    DownloadRun plain;
    // An empty device id and a null system id both leave their headers out, as the checks below
    // show.
    download(plain, server->url() + "/file", m_destination, 0, "", nullptr);
    // Restores the default sources, since TearDown does not reset the platform.
    _sonavera_platform_reset_for_tests(nullptr);

    const auto requests = recordedRequests(record);
    ASSERT_EQ(requests.size(), 2u);
    const auto &first = requests[0]["headers"];
    // For a known hardware type the User-Agent is its hardware name, then a slash, then the
    // installed version.
    EXPECT_EQ(first.value("User-Agent", ""), std::string(sonavera_hardware_name_from_type(c_hardwareType)) + "/4.1.0");
    EXPECT_EQ(first.value("X-DeviceId", ""), "device-1");
    EXPECT_EQ(first.value("X-SystemId", ""), "system-1");
    EXPECT_EQ(first.value("X-FirmwareVersion", ""), "4.1.0");
    EXPECT_EQ(first.value("X-Model", ""), "Sonavera_16");
    EXPECT_EQ(first.value("X-TestScope", ""), "virtual-device");
    const auto &second = requests[1]["headers"];
    // Without a hardware type the product name stands in its place.
    EXPECT_EQ(second.value("User-Agent", ""), "Sonavera/4.1.0");
    EXPECT_EQ(second.value("X-FirmwareVersion", ""), "4.1.0");
    for (const char *absent : {"X-DeviceId", "X-SystemId", "X-Model", "X-TestScope"})
        EXPECT_FALSE(second.contains(absent)) << absent;
}

TEST_F(Update, DroppedInTheMiddleNothingIsReported)
{
    const SigningKey key(m_dir, "signer");
    TempDir served;
    // 300000 bytes at a throttle of 100 take about three seconds, long enough to drop the download
    // midway.
    const std::string id = offer(served.path(), "4.2.0", pattern(300000, 19), key);
    auto server = serveFolder(served.path());

    // A throttled download dropped once it has written something.
    SoupSession *session = soup_session_new();
    // No error pointer: this URL names a file, so creation is expected to succeed.
    UpdateDownload *d = update_download_new(session, (server->url() + "/" + id).c_str(), m_destination.c_str(), 100,
                                            nullptr, nullptr, nullptr);
    Outcome<gboolean> finished;
    g_signal_connect(d, "finished", G_CALLBACK(onBoolean), &finished);
    update_download_start(d);
    // Waits until some bytes are on disk, so the drop happens mid-transfer.
    EXPECT_TRUE(waitFor([&] { return update_download_get_filesize(d) > 0; }));
    // The test's only reference goes here while the transfer is still running.
    g_object_unref(d);

    // A checker dropped while its image download runs, as a cancelled check is.
    const gchar *locations[] = {nullptr, nullptr};
    const std::string url = server->url();
    locations[0] = url.c_str();
    UpdateChecker *checker =
        update_checker_new(locations, m_destination.c_str(), key.publicPem.c_str(), 100, nullptr, nullptr, TRUE);
    g_signal_connect(checker, "finished", G_CALLBACK(onInfo), &m_finished);
    update_checker_start(checker);
    // A positive progress means the image download has begun.
    EXPECT_TRUE(waitFor([&] { return update_checker_get_download_progress(checker) > 0; }));
    g_object_unref(checker);

    // Whatever was still in flight ends quietly.
    waitFor([] { return false; }, 300);
    EXPECT_FALSE(finished.emitted);
    EXPECT_FALSE(m_finished.emitted);
    // The session goes last, after the drops have been given time to settle.
    g_object_unref(session);
}

// ---------------------------------------------------------------------------------------------
// Checks over several locations

TEST_F(Update, CheckerFoldsFailedLocationsIntoOneErrorCode)
{
    const SigningKey key(m_dir, "signer");
    TempDir empty, current;
    // This location offers exactly the installed version, so it counts as reachable but not newer.
    offer(current.path(), c_installedVersion, pattern(1000, 10), key);
    auto notFound = serveSpecial(empty.path(), {"--status", "404"});
    auto broken = serveSpecial(empty.path(), {"--status", "500"});
    auto upToDate = serveFolder(current.path());
    const std::string unreachable = closedLocation();
    struct Case {
        const char *name;
        std::vector<std::string> locations;
        UpdateError error;
    } cases[] = {
        {"none", {}, UPDATE_ERROR_NOT_CHECKED},
        {"unreachable", {unreachable}, UPDATE_ERROR_SERVERS_UNREACHABLE},
        {"unreachable, 404, not newer",
         {unreachable, notFound->url(), upToDate->url()},
         UPDATE_ERROR_NO_UPDATE_AVAILABLE},
        {"not newer, unreachable", {upToDate->url(), unreachable}, UPDATE_ERROR_NO_UPDATE_AVAILABLE},
        {"unreachable, 500", {unreachable, broken->url()}, UPDATE_ERROR_DOWNLOAD_FAILED},
        {"500, unreachable", {broken->url(), unreachable}, UPDATE_ERROR_DOWNLOAD_FAILED},
        {"not newer, 500", {upToDate->url(), broken->url()}, UPDATE_ERROR_NO_UPDATE_AVAILABLE},
        {"404, not newer, 500", {notFound->url(), upToDate->url(), broken->url()}, UPDATE_ERROR_NO_UPDATE_AVAILABLE},
    };
    for (const auto &c : cases) {
        forget();
        check(c.locations, key);
        EXPECT_TRUE(m_finished.emitted) << c.name;
        EXPECT_EQ(m_finished.value, nullptr) << c.name;
        EXPECT_EQ(m_error, c.error) << c.name;
        // None of these cases has a newer update, so no image download ever starts.
        EXPECT_EQ(m_downloads, 0) << c.name;
    }
}

TEST_F(Update, NewestUpdateIsLoadedAndVerified)
{
    const SigningKey key(m_dir, "signer");
    TempDir older, newer;
    // 4.3.0 is newer than 4.2.0; the newer one is listed first below.
    offer(older.path(), "4.2.0", pattern(3000, 11), key);
    const std::string id = offer(newer.path(), "4.3.0", pattern(3000, 12), key);
    auto a = serveFolder(newer.path());
    auto b = serveFolder(older.path());
    check({a->url(), b->url()}, key);
    ASSERT_NE(m_finished.value, nullptr);
    // A found update leaves the error code at its initial value.
    EXPECT_EQ(m_error, UPDATE_ERROR_NOT_CHECKED);
    EXPECT_STREQ(update_info_get_id(m_finished.value), id.c_str());
    EXPECT_STREQ(update_info_get_version(m_finished.value), "4.3.0");
    EXPECT_EQ(std::string(update_info_get_location(m_finished.value)), a->url());
    EXPECT_EQ(update_info_get_error_after_num_files(m_finished.value), 7);
    // Only the newest update's image is fetched; the 4.2.0 one is never loaded.
    EXPECT_EQ(m_downloads, 1);
    // The update folder holds exactly that image and its signature, both named by the id.
    EXPECT_EQ(listFolder(m_destination), (std::vector<std::string>{id, id + ".sign"}));
    EXPECT_EQ(readFile(m_destination + "/" + id), readFile(newer / id));
}

TEST_F(Update, EqualVersionsLoadTheLaterLocationFirstAndFallBack)
{
    const SigningKey key(m_dir, "signer");
    struct Case {
        const char *name;
        // Both locations offer 4.2.0, so which one loads depends only on the order and on
        // verification.
        bool firstSound, secondSound;
        int loaded; // index of the location whose update is the result, -1 for none
        UpdateError error;
    } cases[] = {
        {"both sound", true, true, 1, UPDATE_ERROR_NOT_CHECKED},
        {"later one fails verification", true, false, 0, UPDATE_ERROR_NOT_CHECKED},
        {"both fail verification", false, false, -1, UPDATE_ERROR_DOWNLOAD_FAILED},
    };
    for (const auto &c : cases) {
        TempDir first, second;
        offer(first.path(), "4.2.0", pattern(2000, 13), key);
        const std::string secondId = offer(second.path(), "4.2.0", pattern(2000, 14), key);
        if (!c.firstSound)
            flipByte(first / readFile(first / "16.updates").substr(1, 64) + ".sign", 10);
        if (!c.secondSound)
            flipByte(second / secondId + ".sign", 10);
        const std::string record = m_dir / "requests";
        // Removed per case so the record counts this case's requests only.
        g_unlink(record.c_str());
        // Only the first location records, so its count shows whether it was asked for more than
        // its description.
        auto a = serveSpecial(first.path(), {"--record", record});
        auto b = serveFolder(second.path());
        forget();
        check({a->url(), b->url()}, key);
        EXPECT_EQ(m_error, c.error) << c.name;
        if (c.loaded < 0) {
            EXPECT_EQ(m_finished.value, nullptr) << c.name;
            EXPECT_EQ(listFolder(m_destination), std::vector<std::string>{}) << c.name;
        } else {
            ASSERT_NE(m_finished.value, nullptr) << c.name;
            EXPECT_EQ(std::string(update_info_get_location(m_finished.value)), (c.loaded ? b : a)->url()) << c.name;
        }
        // The first location's image is fetched only when the later one's failed.
        const auto requests = recordedRequests(record);
        // One request is the description alone; three are the description plus the image and
        // signature of the fallback.
        EXPECT_EQ(requests.size(), c.secondSound ? 1u : 3u) << c.name;
        // Two downloads mean the later image was tried, refused and followed by the first.
        EXPECT_EQ(m_downloads, c.secondSound ? 1 : 2) << c.name;
    }
}

TEST_F(Update, DescriptionsNamingNoValidIdTouchNothing)
{
    const SigningKey key(m_dir, "signer");
    // Each group is refused before anything is fetched: a path, an upper-case id and a bare "..".
    for (const std::string &group : {std::string("../x"), std::string(64, 'A'), std::string("..")}) {
        TempDir served;
        writeFile(served / "16.updates", "[" + group + "]\nversion=9.9.9\n");
        // Decoys: a path like "../x" taken against the update folder would land on m_dir's "x",
        // and one taken against the location would fetch "x".
        writeFile(served / "x", "served");
        writeFile(m_dir / "x", "beside the update folder");
        // An existing update in the folder must survive a refused description.
        writeFile(m_destination + "/keep", "other update");
        auto server = serveFolder(served.path());
        forget();
        check({server->url()}, key);
        EXPECT_EQ(m_finished.value, nullptr) << group;
        EXPECT_EQ(m_error, UPDATE_ERROR_NO_UPDATE_AVAILABLE) << group;
        EXPECT_EQ(readFile(m_dir / "x"), "beside the update folder") << group;
        EXPECT_EQ(listFolder(m_destination), std::vector<std::string>{"keep"}) << group;
        // Exact listing of the test folder: key files, the update folder and the decoy, with
        // nothing added by the check.
        EXPECT_EQ(listFolder(m_dir.path()), (std::vector<std::string>{"signer.key", "signer.pub", "update", "x"}))
            << group;
    }
    // A load handed such an update by hand refuses it too.
    UpdateInfo *bad = update_info_new("http://127.0.0.1:1", "../x", nullptr, "9.9.9");
    SoupSession *session = soup_session_new();
    UpdateLoad *load = update_load_new(session, bad, m_destination.c_str(), key.publicPem.c_str(), 0, nullptr, nullptr);
    Outcome<UpdateInfo *> done;
    // Connected before start, since the refusal is reported from within update_load_start.
    g_signal_connect(load, "done", G_CALLBACK(onInfo), &done);
    update_load_start(load);
    // No waiting: the refusal was already emitted before update_load_start returned.
    EXPECT_TRUE(done.emitted);
    EXPECT_EQ(done.value, nullptr);
    EXPECT_EQ(update_load_get_error(load), UPDATE_LOAD_RESULT_NOT_STARTED);
    EXPECT_EQ(listFolder(m_destination), std::vector<std::string>{"keep"});
    g_object_unref(load);
    g_object_unref(session);
    g_object_unref(bad);
}

// ---------------------------------------------------------------------------------------------
// Loads

TEST_F(Update, ImageDownloadClearsOtherUpdatesButKeepsThisOnesFiles)
{
    const SigningKey key(m_dir, "signer");
    TempDir served;
    const std::string id = offer(served.path(), "4.2.0", pattern(4000, 15), key);
    // Files of another update's id are cleared when this update's image is downloaded.
    writeFile(m_destination + "/" + std::string(64, 'b'), "older image");
    writeFile(m_destination + "/" + std::string(64, 'b') + ".sign", "older signature");
    // A file whose name begins with this update's id is kept.
    writeFile(m_destination + "/" + id + ".partial-note", "kept: begins with the id");
    auto server = serveFolder(served.path());
    check({server->url()}, key);
    ASSERT_NE(m_finished.value, nullptr);
    EXPECT_EQ(listFolder(m_destination), (std::vector<std::string>{id, id + ".partial-note", id + ".sign"}));
}

TEST_F(Update, ReusedImageThatFailsVerificationIsDownloadedOnceMore)
{
    const SigningKey key(m_dir, "signer");
    struct Case {
        const char *name;
        bool servedImageSound;
    } cases[] = {{"served image sound", true}, {"served image broken too", false}};
    for (const auto &c : cases) {
        TempDir served;
        const std::string image = pattern(5000, 16);
        const std::string id = offer(served.path(), "4.2.0", image, key);
        if (!c.servedImageSound)
            flipByte(served / id, 0);
        // A damaged copy is already in the update folder.
        std::string damaged = image;
        // Flipping one bit keeps the length but changes the content, so only verification can tell
        // the copy is bad.
        damaged[100] = char(damaged[100] ^ 0x40);
        // Emptied each case so the damaged copy is the only thing in the folder.
        removeTree(m_destination);
        writeFile(m_destination + "/" + id, damaged);
        const std::string record = m_dir / "requests";
        g_unlink(record.c_str());
        auto server = serveSpecial(served.path(), {"--record", record});
        forget();
        check({server->url()}, key);

        int imageRequests = 0;
        for (const auto &request : recordedRequests(record))
            imageRequests += request["path"] == "/" + id;
        // The reused copy fails, the image is fetched exactly once more, and a second failure is
        // not retried.
        EXPECT_EQ(imageRequests, 1) << c.name;
        EXPECT_EQ(m_downloads, 1) << c.name;
        if (c.servedImageSound) {
            ASSERT_NE(m_finished.value, nullptr) << c.name;
            EXPECT_EQ(readFile(m_destination + "/" + id), image) << c.name;
        } else {
            EXPECT_EQ(m_finished.value, nullptr) << c.name;
            EXPECT_EQ(m_error, UPDATE_ERROR_DOWNLOAD_FAILED) << c.name;
            // When the fresh copy fails too, neither it nor the damaged one is left behind.
            EXPECT_EQ(listFolder(m_destination), std::vector<std::string>{}) << c.name;
        }
    }
}

TEST_F(Update, LoadReportsVerificationFailureAsResultFour)
{
    const SigningKey key(m_dir, "signer");
    TempDir served;
    const std::string id = offer(served.path(), "4.2.0", pattern(5000, 17), key);
    // The description and image are sound; only the signature is broken.
    flipByte(served / id + ".sign", 3);
    auto server = serveFolder(served.path());
    // Built by hand so the load runs without a checker in front of it.
    UpdateInfo *info = update_info_new(server->url().c_str(), id.c_str(), nullptr, "4.2.0");
    SoupSession *session = soup_session_new();
    UpdateLoad *load =
        update_load_new(session, info, m_destination.c_str(), key.publicPem.c_str(), 0, nullptr, nullptr);
    Outcome<UpdateInfo *> done;
    g_signal_connect(load, "done", G_CALLBACK(onInfo), &done);
    update_load_start(load);
    EXPECT_TRUE(waitFor([&] { return done.emitted; }));
    EXPECT_EQ(done.value, nullptr);
    EXPECT_EQ(update_load_get_error(load), UPDATE_LOAD_RESULT_NOT_VERIFIED);
    // A refused image leaves nothing in the update folder.
    EXPECT_EQ(listFolder(m_destination), std::vector<std::string>{});
    g_object_unref(load);
    g_object_unref(session);
    g_object_unref(info);
}

// ---------------------------------------------------------------------------------------------
// HTTPS

TEST_F(Update, HttpsLocationWithAnUntrustedCertificateIsUnreachable)
{
    const SigningKey key(m_dir, "signer");
    const std::string certificate = m_dir / "certificate.pem", certificateKey = m_dir / "certificate.key";
    run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", certificateKey, "-out", certificate,
         "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
    TempDir served;
    offer(served.path(), "4.2.0", pattern(1000, 18), key);
    // Port 0 lets the system pick a free port; -WWW makes s_server answer HTTP GETs over TLS.
    Peer server(
        {"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", certificate, "-key", certificateKey, "-WWW"});
    check({server.url("https")}, key);
    EXPECT_EQ(m_finished.value, nullptr);
    // A location refused for its certificate counts as unreachable.
    EXPECT_EQ(m_error, UPDATE_ERROR_SERVERS_UNREACHABLE);
    // Refused for its certificate, not for want of TLS.
    DownloadRun r;
    download(r, server.url("https") + "/16.updates", m_destination);
    // Not reached although the TLS handshake began: a certificate refusal counts as not having
    // reached the server.
    EXPECT_FALSE(r.reached);
    ASSERT_NE(r.error, nullptr);
    // The TLS error domain shows the refusal came from certificate checking and not from a plain
    // connection failure.
    EXPECT_EQ(r.error->domain, G_TLS_ERROR) << r.error->message;
}

} // namespace
