/*
 * Records audio blocks to raw files for debugging, split between two threads. The main loop opens
 * the file, sets format and length, then publishes the descriptor through the atomic m_fd. The
 * audio thread converts each block into a fixed buffer and writes it until the saved count passes
 * the length, then sets m_finished. stopWriting takes the descriptor back and waits for a block in
 * progress before closing. Dumplings drives this from a repeating timer that reads and deletes
 * trigger files; DumplingsNoTrigger starts once in its constructor.
 */
#include <sonaveradsp/Dumplings.h>

#include <glib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <sstream>
#include <thread>

namespace Morvex
{

DumpWriter::~DumpWriter()
{
    stopWriting();
}

int32_t DumpWriter::toS16(tSample sample)
{
    // Dividing the raw word by 2^27 makes full scale 1.0: a raw 2^26 is 0.5, times 32767 is
    // 16383.5, written as 16383.
    const float value = float(sample.getRaw()) * (1.0f / 134217728.0f);
    // Truncated towards zero; only the low 16 bits are written, so samples beyond full scale wrap.
    return int32_t(value * 32767.0f);
}

int DumpWriter::openOutput(const Tools::String &path)
{
    // /tmp belongs to everybody: a name planted there beforehand (a link above all) must not
    // redirect what this process writes.
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        return -1;
    }
    // O_EXCL makes the open fail with -1 if the name appeared again after the unlink.
    return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

void DumpWriter::startWriting(int fd, Format format, uint32_t samplesToSave)
{
    stopWriting();
    m_format = format;
    m_samplesToSave = samplesToSave;
    m_samplesSaved.store(0);
    m_finished.store(false);
    // Stored last, so a block that loads the new descriptor also sees the format and length set
    // above.
    m_fd.store(fd);
}

bool DumpWriter::stopWriting()
{
    const int fd = m_fd.exchange(-1);
    // A block that took the descriptor before the exchange finishes its write first.
    while (m_inProcess.load()) {
        std::this_thread::yield();
    }
    if (fd < 0) {
        return false;
    }
    close(fd);
    return true;
}

void DumpWriter::process(const tSample *samples, unsigned count, unsigned stride)
{
    // Raised before the descriptor is read, so stopWriting cannot close it between this load and
    // the write.
    m_inProcess.store(true);
    const int fd = m_fd.load();
    if (fd < 0 || m_finished.load(std::memory_order_relaxed)) {
        m_inProcess.store(false);
        return;
    }
    for (unsigned done = 0; done < count;) {
        // Chunks fit m_buffer: 3000 samples go out as 1281, 1281 and 438.
        const unsigned n = std::min(count - done, c_bufferSamples);
        for (unsigned i = 0; i < n; ++i) {
            const tSample sample = samples[size_t(done + i) * stride];
            if (m_format == S16) {
                const int16_t value = int16_t(uint16_t(uint32_t(toS16(sample)) & 0xffff));
                std::memcpy(m_buffer + 2 * i, &value, 2);
            } else {
                const float value = float(sample.getRaw()) * (1.0f / 134217728.0f);
                std::memcpy(m_buffer + 4 * i, &value, 4);
            }
        }
        // Write errors are not reported: a debugging aid must not disturb the audio.
        const ssize_t ignored = write(fd, m_buffer, size_t(n) * (m_format == S16 ? 2 : 4));
        (void)ignored;
        done += n;
    }
    const uint64_t saved = uint64_t(m_samplesSaved.load(std::memory_order_relaxed)) + count;
    m_samplesSaved.store(uint32_t(std::min<uint64_t>(saved, std::numeric_limits<uint32_t>::max())));
    // Finished only once the total passes the length, so the file may hold part of one block more.
    // 44100 samples asked in blocks of 512 end after 87 blocks, with 44544 samples written.
    if (saved > m_samplesToSave) {
        m_finished.store(true);
    }
    m_inProcess.store(false);
}

Dumplings::Dumplings(const Tools::String &triggerName, const Tools::String &folder)
    : m_triggerName(triggerName), m_folder(folder),
      m_triggerTimer([this] { checkTriggerFile(); }, Tools::Expiration::Repeating)
{
    g_info("Initialized dumplings: trigger with > %s%s", m_folder.c_str(), m_triggerName.c_str());
    m_triggerTimer.refresh(5, 0, G_PRIORITY_DEFAULT);
}

Dumplings::~Dumplings()
{
    // Stopped before the members go, so the callback never runs on a destroyed object; the base
    // destructor then closes any open file.
    m_triggerTimer.cancel();
}

void Dumplings::closeFinished()
{
    // stopWriting is true only while a file is open, so the message comes once per recording.
    if (isFinished() && stopWriting()) {
        g_warning("Done saving data %s", m_triggerName.c_str());
    }
}

// Opens a trigger file that is what it seems: a regular file of root or of this process's user,
// reached without a link. Reads its first line when takeParameters; deletes it.
bool Dumplings::readTrigger(const Tools::String &path, bool takeParameters)
{
    // O_NONBLOCK keeps a FIFO planted under the name from blocking the main loop at open; fstat
    // then rejects it.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP) {
            g_warning("ignoring trigger file %s: it is a link", path.c_str());
        }
        return false;
    }
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || (status.st_uid != 0 && status.st_uid != geteuid())) {
        close(fd);
        g_warning("ignoring trigger file %s: not a regular file of root or of this user", path.c_str());
        return false;
    }
    g_warning("found trigger file %s", path.c_str());
    // Any accepted trigger ends the current recording, even when its parameters turn out wrong.
    stopWriting();
    m_armed = false;
    char buffer[512];
    const ssize_t length = read(fd, buffer, sizeof buffer - 1);
    close(fd);
    unlink(path.c_str());
    if (!takeParameters) {
        return true;
    }
    std::string content(buffer, size_t(std::max<ssize_t>(length, 0)));
    std::istringstream line(content.substr(0, content.find('\n')));
    std::string name, format;
    long long seconds;
    // Fields are taken in order; missing ones keep the values of an earlier trigger, so "x 10"
    // reuses the last format.
    if (line >> name) {
        m_dumpName = name;
        if (line >> seconds) {
            m_seconds = seconds;
            if (line >> format) {
                m_format = format;
            }
        }
    }
    return true;
}

void Dumplings::checkTriggerFile()
{
    closeFinished();
    if (isDumping()) {
        g_info("dumping samples, saved so far: %u", getSamplesSaved());
    } else {
        g_info("NOT dumping samples");
    }
    // triggerall is read only when the named trigger is absent; it brings no parameters, so
    // recording restarts with the last ones. m_armed stays set after a failed open, so each check
    // retries.
    if (!readTrigger(m_folder + m_triggerName, true) && !readTrigger(m_folder + "triggerall", false) && !m_armed) {
        return;
    }
    g_info("triggerfile read: %s %lld %s", m_dumpName.c_str(), static_cast<long long>(m_seconds), m_format.c_str());
    const uint64_t rate = getSampleRate();
    const bool nameOk =
        !m_dumpName.empty() && m_dumpName.find('/') == std::string::npos && m_dumpName.find("..") == std::string::npos;
    // The sample count must fit 32 bits: at 48000 Hz that is at most 89478 s.
    const bool lengthOk = m_seconds >= 0 && uint64_t(m_seconds) * rate <= std::numeric_limits<uint32_t>::max();
    if ((m_format != "f32" && m_format != "s16") || !nameOk || !lengthOk) {
        g_warning("triggerfile contains wrong parameters");
        m_armed = false;
        return;
    }
    m_armed = true;
    // With folder "/tmp/", trigger "dump" and name "x", the file is "/tmp/dump_x.raw".
    const Tools::String path = m_folder + m_triggerName + "_" + m_dumpName + ".raw";
    const int fd = openOutput(path);
    if (fd < 0) {
        // Tried again at the next check.
        g_info("cannot create %s: %s", path.c_str(), g_strerror(errno));
        return;
    }
    m_armed = false;
    startWriting(fd, m_format == "s16" ? S16 : F32, uint32_t(uint64_t(m_seconds) * rate));
    g_info("to transform use: sox -c 1 -r %u %s", unsigned(rate),
           m_format == "s16" ? "-b 16 -t raw -e signed-int infile.raw outfile.wav"
                             : "-b 32 -t raw -e floating-point infile.raw outfile.wav");
}

DumplingsNoTrigger::DumplingsNoTrigger(const Tools::String &triggerName, unsigned seconds, unsigned sampleRate,
                                       const Tools::String &folder)
{
    g_info("Initialized dumplings: no trigger");
    setSampleRate(sampleRate);
    // A leading slash passes, as the default folder ends without one: "/mic" gives
    // "/tmp/mic_dump.raw".
    if (triggerName.find("..") != std::string::npos ||
        triggerName.find('/', triggerName.empty() ? 0 : 1) != std::string::npos ||
        uint64_t(seconds) * sampleRate > std::numeric_limits<uint32_t>::max()) {
        g_warning("Dumplings: refusing to record %s for %u s", triggerName.c_str(), seconds);
        return;
    }
    const int fd = openOutput(folder + triggerName + "_dump.raw");
    if (fd >= 0) {
        startWriting(fd, F32, seconds * sampleRate);
    }
}

} // namespace Morvex
