"""What the test peers share: checks that note what failed and go on, reading a socket that may
have broken, the resident size of the process under test, the share of connections one address
may hold on its guarded servers, and the verdict that the tests read from the last line and the
exit status.

A peer outside testing/support finds this module through SONAVERA_TESTING_DIR:

    sys.path.insert(0, os.path.join(os.environ["SONAVERA_TESTING_DIR"], "support"))
    from peer_checks import check, failures, verdict  # noqa: E402
"""

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED:", what, flush=True)


def received(connection):
    """What the peer sent next; b"" once the connection has ended, broken or timed out."""
    try:
        return connection.recv(65536)
    except OSError:
        return b""


def vm_rss_kib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def connections_per_address(pid):
    """Connections one client address may hold on the guarded servers of the process: a quarter of
    the budget, which is the soft descriptor limit less a reserve of a quarter (16 to 256)."""
    limit = 1 << 20
    with open("/proc/%d/limits" % pid) as limits:
        for line in limits:
            if line.startswith("Max open files") and line.split()[3] != "unlimited":
                limit = int(line.split()[3])
    budget = max(limit - min(max(limit // 4, 16), 256), 0)
    return max(budget // 4, 1)


def verdict():
    """Prints "all checks passed" or "checks failed: N"; the exit status to end with."""
    if failures:
        print("checks failed: %d" % len(failures), flush=True)
        return 1
    print("all checks passed", flush=True)
    return 0
