#!/usr/bin/env python3
"""CPU time over wall time of every ctest test of a build, and of each suite.

    scripts/test_cpu.py BUILD-DIR [JOBS]

Runs each test of BUILD-DIR as ctest would (its command, environment and
folder), JOBS at a time (default 2), and prints per test and per suite the
wall seconds, the CPU seconds (user and system, its child processes
included) and their ratio, with the slots (quarters of a core) that
tests/test_load.cmake would give a suite of that ratio. Run it under the
same environment as scripts/test.sh (source scripts/test_env.sh; a D-Bus
session bus).
"""
import collections
import concurrent.futures
import json
import os
import subprocess
import sys
import time


def tests_of(build):
    info = json.loads(subprocess.check_output(["ctest", "--test-dir", build, "--show-only=json-v1"]))
    for test in info["tests"]:
        env = dict(os.environ)
        cwd = None
        for prop in test.get("properties", []):
            if prop["name"] == "ENVIRONMENT":
                for pair in prop["value"]:
                    key, _, value = pair.partition("=")
                    env[key] = value
            elif prop["name"] == "WORKING_DIRECTORY":
                cwd = prop["value"]
        yield test["name"], test["command"], env, cwd


def run(test):
    name, command, env, cwd = test
    start = time.monotonic()
    proc = subprocess.Popen(command, env=env, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    return name, time.monotonic() - start, usage.ru_utime + usage.ru_stime, status


def suite_of(name):
    return name.split(".")[0].split("/")[-1]


def main():
    build = sys.argv[1]
    jobs = int(sys.argv[2]) if len(sys.argv) > 2 else 2
    suites = collections.defaultdict(lambda: [0.0, 0.0, 0])
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        for name, wall, cpu, status in pool.map(run, list(tests_of(build))):
            print(f"{wall:7.2f} {cpu:7.2f} {cpu / max(wall, 0.01):5.2f} {'ok' if status == 0 else 'FAILED'} {name}",
                  flush=True)
            s = suites[suite_of(name)]
            s[0] += wall
            s[1] += cpu
            s[2] += 1
    print("\nsuite                          tests    wall     cpu  ratio slots")
    for suite, (wall, cpu, count) in sorted(suites.items(), key=lambda kv: kv[1][1] / max(kv[1][0], 0.01)):
        ratio = cpu / max(wall, 0.01)
        print(f"{suite:30s} {count:5d} {wall:7.1f} {cpu:7.1f} {ratio:6.2f} {max(1, min(4, round(ratio * 4))):5d}")


if __name__ == "__main__":
    main()
