#pragma once

// The simulated microcontroller (testing/mcu-sim) as a child process of a test: it serves the far
// end of a pseudo-terminal, takes control commands through a FIFO and logs every packet, and the
// log is read back for the checks. Waiting is done on the default main context.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "MainLoopTestSupport.h"

namespace McuSimTesting
{

struct LogLine {
    long ms = 0;
    std::string direction; // rx, tx, rx-reject, ctl, event
    std::string type;
    std::string name;
    uint32_t value = 0;
    int transactionId = -1;
    std::string text;
};

// The simulator as a child process; its log is read back for the checks.
class Simulator
{
public:
    explicit Simulator(const std::vector<std::string> &options = {})
    {
        const char *testing = std::getenv("SONAVERA_TESTING_DIR");
        EXPECT_NE(testing, nullptr) << "SONAVERA_TESTING_DIR must name the testing folder";
        char pattern[] = "/tmp/mcu-sim-test.XXXXXX";
        m_dir = mkdtemp(pattern);
        m_log = m_dir + "/log";
        m_control = m_dir + "/control";
        std::vector<std::string> args{std::string(testing ? testing : ".") + "/mcu-sim", "--log", m_log, "--control",
                                      m_control};
        args.insert(args.end(), options.begin(), options.end());

        int out[2];
        EXPECT_EQ(pipe(out), 0);
        m_pid = fork();
        if (m_pid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            std::vector<char *> argv;
            for (auto &arg : args) {
                argv.push_back(arg.data());
            }
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        std::string line;
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') {
            line += c;
        }
        close(out[0]);
        m_device = line;
        EXPECT_FALSE(m_device.empty()) << "the simulator printed no device";
        m_controlFd = open(m_control.c_str(), O_WRONLY);
    }

    ~Simulator()
    {
        stop();
        if (m_controlFd >= 0) {
            close(m_controlFd);
        }
        unlink(m_log.c_str());
        unlink(m_control.c_str());
        rmdir(m_dir.c_str());
    }

    void stop()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

    const std::string &device() const { return m_device; }

    // Sends a control command and waits until the simulator has taken it.
    void control(const std::string &command)
    {
        const std::string line = command + "\n";
        ASSERT_EQ(write(m_controlFd, line.data(), line.size()), ssize_t(line.size()));
        ASSERT_TRUE(MainLoopTestSupport::runUntil([&] { return count("ctl", "", command) > 0; }));
    }

    std::vector<LogLine> log() const
    {
        std::vector<LogLine> lines;
        std::ifstream file(m_log);
        std::string text;
        while (std::getline(file, text)) {
            std::istringstream in(text);
            LogLine line;
            line.text = text;
            in >> line.ms >> line.direction;
            if (line.direction == "rx" || line.direction == "tx") {
                std::string field;
                in >> line.type >> line.name;
                while (in >> field) {
                    if (field.rfind("value=", 0) == 0) {
                        line.value = uint32_t(std::stoul(field.substr(6)));
                    } else if (field.rfind("tid=", 0) == 0) {
                        line.transactionId = std::stoi(field.substr(4));
                    }
                }
            }
            lines.push_back(line);
        }
        return lines;
    }

    // Log lines of a direction, optionally of one command name, optionally containing a text.
    std::vector<LogLine> lines(const std::string &direction, const std::string &name = "",
                               const std::string &contains = "") const
    {
        std::vector<LogLine> found;
        for (const auto &line : log()) {
            if (line.direction == direction && (name.empty() || line.name == name) &&
                (contains.empty() || line.text.find(contains) != std::string::npos)) {
                found.push_back(line);
            }
        }
        return found;
    }
    size_t count(const std::string &direction, const std::string &name = "", const std::string &contains = "") const
    {
        return lines(direction, name, contains).size();
    }

private:
    std::string m_dir;
    std::string m_log;
    std::string m_control;
    std::string m_device;
    pid_t m_pid = -1;
    int m_controlFd = -1;
};

} // namespace McuSimTesting
