#!/usr/bin/python3
"""Drives sonavera-syslogd inside a sandbox whose /dev is the test's own.

Usage: syslogd_cases.py PROGRAM LOGRING_READER
"""

import os
import select
import socket
import stat
import subprocess
import sys
import time

PROGRAM = sys.argv[1]
LOGRING = sys.argv[2]
DEV_LOG = "/dev/log"
failures = []


def check(name, expected, actual):
    if expected != actual:
        failures.append("%s: expected %r, got %r" % (name, expected, actual))


def start(target, level="info"):
    env = dict(os.environ)
    env.update({"SONAVERA_LOG_TARGET": target, "SONAVERA_LOG_TIMESTAMPS": "no", "SONAVERA_LOG_LEVEL": level})
    return subprocess.Popen([PROGRAM], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)


def wait_for(condition, what, limit=20.0):
    end = time.monotonic() + limit
    while not condition():
        if time.monotonic() > end:
            raise RuntimeError("timed out waiting for " + what)
        time.sleep(0.01)


def stop(process):
    process.kill()
    process.wait()


def send(data):
    with socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as client:
        client.sendto(data, DEV_LOG)


class LineReader:
    """Lines of a child's standard error, with a guard against hangs."""

    def __init__(self, stream):
        self.stream = stream
        self.pending = b""

    def next(self, limit=20.0):
        end = time.monotonic() + limit
        while b"\n" not in self.pending:
            left = end - time.monotonic()
            if left <= 0 or not select.select([self.stream], [], [], left)[0]:
                raise RuntimeError("no line from the forwarder; so far %r" % self.pending)
            chunk = os.read(self.stream.fileno(), 4096)
            if not chunk:
                raise RuntimeError("forwarder ended; so far %r" % self.pending)
            self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        return line.decode("utf-8", "replace")


def entry(level, name, message):
    """An entry as the tracer writes it to standard error without time stamps."""
    return "%-7s | %s: %s" % (level, name, message)


# Datagram, and the entries it gives (none for records that are not logged).
CASES = [
    (b"<13>Jan  1 12:00:00 cron[42]: job done\n", [entry("notice", "cron[42]", "job done")]),
    (b"<11>[42] disk full", [entry("error", "[42]", " disk full")]),
    (b"<191>debug detail", [entry("debug", "", "debug detail")]),
    (b"no priority here", [entry("notice", "", "no priority here")]),
    (b"<14>Upper: keeps its word", [entry("info", "", "Upper: keeps its word")]),
    (b"<14>[7]Upper: word", [entry("info", "[7]", "Upper: word")]),
    (b"<13>\n\n\n", []),
    (b"\n", []),
    (b"<13>tab\there bell\x07 end", [entry("notice", "", "tab\there bell^G end")]),
    (b"<13", []),
    (b"<", [entry("notice", "", "<")]),
    (b"<>no number", [entry("notice", "", "<>no number")]),
    (b"<13>[12 no bracket", [entry("notice", "[12]", "[12 no bracket")]),
    (b"<12>one: first\0<11>two: second\0", [entry("warning", "one", "first"), entry("error", "two", "second")]),
    (b"<13>sonavera: 2024-01-01 12:00:00.000 | warning | chassisd: temperature high",
     [entry("warning", "chassisd", "temperature high")]),
    (b"<13>sonavera: 2024-01-01 12:00:00.000 | loud    | chassisd: unknown word",
     [entry("notice", "chassisd", "unknown word")]),
    (b"carriage\rdelete\x7f", [entry("notice", "", "carriage^Mdelete^?")]),
    (b"app:no blank", [entry("notice", "", "app:no blank")]),
    (b"<99999999999999999999999>huge", [entry("debug", "", "huge")]),
    (b"<13>multi: line one\nline two\n\n", None),  # checked separately: the entry holds a line feed
] + [(b"<%d>app: severity %d" % (severity, severity), [entry(level, "app", "severity %d" % severity)])
     for severity, level in enumerate(["fatal", "fatal", "fatal", "error", "warning", "notice", "info", "debug"])]


def run_table():
    process = start("stderr", level="debug")
    try:
        reader = LineReader(process.stderr)
        check("first entry", entry("notice", "sonavera-syslogd", "started"), reader.next())
        mode = os.stat(DEV_LOG).st_mode
        check("socket", True, stat.S_ISSOCK(mode))
        check("socket mode", 0o666, stat.S_IMODE(mode))

        for data, expected in CASES:
            send(data)
            send(b"<13>marker: end of case")
            lines = []
            while True:
                line = reader.next()
                if line == entry("notice", "marker", "end of case"):
                    break
                lines.append(line)
            if expected is None:
                expected = [entry("notice", "multi", "line one"), "line two"]
            check("datagram %r" % data, expected, lines)

        # logger sends "<13>", a time stamp and the tag.
        subprocess.run(["logger", "-u", DEV_LOG, "-t", "cron", "job done"], check=True)
        check("logger", entry("notice", "cron", "job done"), reader.next())
    finally:
        stop(process)


def ring_file_records(level):
    path = "/tmp/sonavera-log-level-%d" % level
    if not os.path.exists(path):
        return []
    output = subprocess.run(["/usr/bin/python3", LOGRING, path], check=True, capture_output=True, text=True)
    return [tuple(line.split("\t", 3)[2:]) for line in output.stdout.splitlines()]


def run_syslog_target():
    # Entries written to syslog would come back through /dev/log, over and over.
    process = start("syslog")
    try:
        wait_for(lambda: ("sonavera-syslogd", "started") in ring_file_records(3), "the start entry")
        send(b"<13>once: only once")
        for marker in (b"<13>marker: first", b"<13>marker: second"):
            send(marker)
            text = marker.decode().split(": ", 1)[1]
            wait_for(lambda: ("marker", text) in ring_file_records(3), "marker " + text)
        records = ring_file_records(3)
        check("entries of one datagram", 1, sum(1 for name, message in records if message == "only once"))
        check("started once", 1, records.count(("sonavera-syslogd", "started")))
        check("forwarder alive", None, process.poll())
    finally:
        stop(process)


def run_exit_statuses():
    result = subprocess.run([PROGRAM, "--no-such-option"], capture_output=True, text=True)
    check("bad option status", 1, result.returncode)
    check("bad option message", "Unknown option --no-such-option\n", result.stderr)

    result = subprocess.run([PROGRAM, "--help"], capture_output=True, text=True)
    check("help status", 0, result.returncode)
    check("help description", True, "Passes on syslog entries to sonavera log backend." in result.stdout)

    # A folder in the socket's place cannot be removed, so the socket cannot be bound.
    os.unlink(DEV_LOG) if os.path.exists(DEV_LOG) and not os.path.isdir(DEV_LOG) else None
    os.makedirs(DEV_LOG + "/occupied", exist_ok=True)
    result = subprocess.run([PROGRAM], capture_output=True, text=True, env=dict(os.environ, SONAVERA_LOG_TARGET="stderr"))
    check("unbindable status", 1, result.returncode)
    check("unbindable message", True, result.stderr.startswith("sonavera-syslogd: unable to bind /dev/log socket"))
    os.rmdir(DEV_LOG + "/occupied")
    os.rmdir(DEV_LOG)


def main():
    if not os.environ.get("SANDBOX_DIR"):
        print("runs only inside testing/sandbox --dev", file=sys.stderr)
        return 2
    run_table()
    run_syslog_target()
    run_exit_statuses()
    for failure in failures:
        print("FAIL: " + failure, file=sys.stderr)
    print("%d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
