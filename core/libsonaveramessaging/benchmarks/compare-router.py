#!/usr/bin/python3
"""Runs the router benchmark of two builds alternately, in one run, and prints the ratios.

    compare-router.py BASE_BUILD_DIR NEW_BUILD_DIR [ROUNDS]

Each build's sonaveramessaging-RouterBenchmark runs ROUNDS times (3 when not given), base and new
taking turns, each in a network namespace of its own (testing/sandbox --net). Printed per run:
calls/s, events/s, the median and p99 of a sequential call, the router thread's CPU time per
call and per event, the share of time the router thread waited for a core while calls ran, and
the load average of the machine before the run; then the medians and new/base.
"""

import json
import os
import statistics
import subprocess
import sys

SANDBOX = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "testing", "sandbox")
BENCHMARK = "core/libsonaveramessaging/sonaveramessaging-RouterBenchmark"
FIELDS = ["calls_per_s", "events_per_s", "p50_us", "p99_us", "call_cpu_us", "event_cpu_us", "router_cpu_calls", "runqueue_calls",
          "load"]


def load_average():
    with open("/proc/loadavg") as loadavg:
        return float(loadavg.read().split()[0])


def run(build):
    load = load_average()
    output = subprocess.run([SANDBOX, "--net", "--", os.path.join(build, BENCHMARK), "--benchmark_format=json",
                             "--benchmark_filter=ThroughRouter|SequentialCall"],
                            check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            # The sandbox keeps the build folder as the host's wherever it lies.
                            env=dict(os.environ, SONAVERA_BUILD_DIR=os.path.abspath(build))).stdout
    results = {entry["name"].split("/")[0]: entry for entry in json.loads(output)["benchmarks"]}
    calls = results["BM_CallsThroughRouter"]
    events = results["BM_EventsThroughRouter"]
    sequential = results["BM_SequentialCallRoundTrip"]
    return {
        "calls_per_s": calls["calls_per_s"],
        "events_per_s": events["events_per_s"],
        "p50_us": sequential["p50_us"],
        "p99_us": sequential["p99_us"],
        # The router thread's CPU time per call (per event): its share of a core over the rate.
        "call_cpu_us": calls["router_cpu"] / calls["calls_per_s"] * 1e6,
        "event_cpu_us": events["router_cpu"] / events["events_per_s"] * 1e6,
        "router_cpu_calls": calls["router_cpu"],
        # Share of the time the router thread waited for a core (not reported by older builds).
        "runqueue_calls": calls.get("router_runqueue", float("nan")),
        "load": load,
    }


def main():
    base, new = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    figures = {"base": [], "new": []}
    print("%-5s %-4s " % ("round", "") + " ".join("%16s" % field for field in FIELDS), flush=True)
    for number in range(rounds):
        for name, build in (("base", base), ("new", new)):
            result = run(build)
            figures[name].append(result)
            print("%-5d %-4s " % (number + 1, name) + " ".join("%16.2f" % result[field] for field in FIELDS),
                  flush=True)
    medians = {name: {field: statistics.median(run[field] for run in runs) for field in FIELDS}
               for name, runs in figures.items()}
    for name in ("base", "new"):
        print("%-10s " % ("median " + name) + " ".join("%16.2f" % medians[name][field] for field in FIELDS))
    print("%-10s " % "new/base" + " ".join("%16.3f" % (medians["new"][field] / medians["base"][field])
                                           for field in FIELDS))


if __name__ == "__main__":
    main()
