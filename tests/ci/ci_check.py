#!/usr/bin/env python3
"""The CI example (examples/ci) run here as its jobs would run it: a suite
with failures in several folders is split by shard.sh into three shard
jobs, each with its JUnit report and HTML page; merge.sh merges the
reports with junit-report-merger; junit2json reads the shards' reports and
the merged one, and each case, failure and message is checked; a rerun
job in a fresh folder runs pralo-suite --failed-from on the merged report.

    ci_check.py PRALO_SUITE VELK MAKE_LOROM SOURCE WORK DONE

DONE, written at the end of a whole check, tells CI that it ran.

SOURCE is the repository; the consumers are the npm packages in
tests/ci/node_modules (`npm ci` in tests/ci). Without node or them the
check is skipped (exit status 77) with the reason."""
import json
import os
import shutil
import subprocess
import sys

SKIP = 77

# The suite: path -> (test file, failure message or None for a pass).
MISMATCH = ";@+ 00000 A9 02\nat 0 A9 01\n"
TESTS = {
    "suite/instr/lda.asm": (";@+ 00000 A9 01\nat 0 A9 01\n", None),
    "suite/instr/sta.asm": (MISMATCH, "Mismatch at 00001: Expected 02, got 01 ($00:8001)"),
    "suite/instr/branch/bne.asm": (";@+\n", None),
    "suite/instr/branch/beq.asm": (";@+\nprint odd \\x01 \\xc0\\xaf ]]> \"q\" <&>\\n\n",
                                   "Insertion error: odd \ufffd \ufffd\ufffd ]]> \"q\" <&>"),
    "suite/errors/missing.asm": (";@+ err\n", "No insertion error"),
    "suite/errors/label.asm": (";@+ err\neprint bad label\\n\n", None),
    "suite/bank2/fill.asm": (";@ 10000 EA\nat 10000 EA\n", None),
    "suite/top.asm": (";@+\n", None),
}


def run(args, cwd, env=None, ok=(0,)):
    r = subprocess.run(args, cwd=cwd, env=env, capture_output=True, timeout=300)
    if r.returncode not in ok:
        raise SystemExit("%s exited with %d:\n%s%s" % (args, r.returncode, r.stdout.decode("utf-8", "replace"),
                                                     r.stderr.decode()))
    return r


def main():
    suite, velk, make_lorom, source, work, done = sys.argv[1:7]
    if os.path.exists(done):
        os.remove(done)
    node = shutil.which("node")
    modules = os.path.join(source, "tests", "ci", "node_modules")
    jrm = os.path.join(modules, ".bin", "jrm")
    if not node:
        print("SKIP: no node on the PATH (Debian: apt-get install nodejs npm)")
        return SKIP
    if not os.path.exists(jrm) or not os.path.isdir(os.path.join(modules, "junit2json")):
        print("SKIP: the JUnit consumers are not installed: npm ci in tests/ci")
        return SKIP
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    subprocess.run([make_lorom, os.path.join(work, "base.sfc")], check=True)
    for path, (text, _) in TESTS.items():
        os.makedirs(os.path.dirname(os.path.join(work, path)), exist_ok=True)
        with open(os.path.join(work, path), "w") as f:
            f.write(text)
    env = dict(os.environ, PRALO_SUITE=suite, ROM="base.sfc", VELK=velk, TESTS="suite", JRM=jrm)
    shard_sh = os.path.join(source, "examples", "ci", "shard.sh")
    merge_sh = os.path.join(source, "examples", "ci", "merge.sh")
    failures = sorted(p for p, (_, m) in TESTS.items() if m)

    # The shard jobs: each fails where a test of its part fails.
    ran = []
    for k in (1, 2, 3):
        r = run(["bash", shard_sh, str(k), "3"], work, env, ok=(0, 1))
        summary = r.stdout.decode("utf-8", "replace").splitlines()[-1]
        passed, failed = int(summary.split()[0]), int(summary.split()[2])
        ran.append(passed + failed)
        mine = [line[6:] for line in r.stdout.decode("utf-8", "replace").splitlines() if line.startswith("FAIL: ")]
        if r.returncode != (1 if mine else 0):
            raise SystemExit("shard %d exited with %d, failures %s" % (k, r.returncode, mine))
        for kept in ("reports/junit-%d.xml" % k, "reports/page-%d.html" % k):
            if not os.path.getsize(os.path.join(work, kept)):
                raise SystemExit("shard %d left no %s" % (k, kept))
    if sorted(ran) != [2, 3, 3] or sum(ran) != len(TESTS):
        raise SystemExit("uneven shards: %s" % ran)

    # The merge job.
    run(["bash", merge_sh], work, env)
    reports = ["reports/junit-1.xml", "reports/junit-2.xml", "reports/junit-3.xml",
               "reports/junit.xml"]
    read = json.loads(run([node, os.path.join(source, "tests", "ci", "read_reports.mjs")] +
                          reports, work, dict(env, NODE_PATH=modules)).stdout)
    merged = read["reports/junit.xml"]
    names = [s["name"] for s in merged["suites"]]
    if names != ["pralo-suite shard %d/3 by count" % k for k in (1, 2, 3)]:
        raise SystemExit("merged suites: %s" % names)
    cases = [c for s in merged["suites"] for c in s["cases"]]
    if int(merged["tests"]) != len(TESTS) or int(merged["failures"]) != len(failures):
        raise SystemExit("merged totals: %s tests, %s failures" % (merged["tests"],
                                                                  merged["failures"]))
    shard_cases = [c for f in reports[:3] for s in read[f]["suites"] for c in s["cases"]]
    if sorted(map(json.dumps, cases)) != sorted(map(json.dumps, shard_cases)):
        raise SystemExit("the merged report's cases are not the shards'")
    paths = sorted(c["classname"] + "/" + c["name"] for c in cases)
    if paths != sorted(TESTS):
        raise SystemExit("cases: %s" % paths)
    for s in merged["suites"]:
        if int(s["tests"]) != len(s["cases"]) or int(s["failures"]) != sum(
                1 for c in s["cases"] if c["failure"] is not None):
            raise SystemExit("suite %s counts wrong: %s" % (s["name"], s))
    seen = []
    for c in cases:
        path = c["classname"] + "/" + c["name"]
        want = TESTS[path][1]
        got = c["failure"]
        if want is None:
            if got is not None:
                raise SystemExit("%s: a failure in a pass: %s" % (path, got))
            continue
        seen.append(path)
        # The message names the test as it was named, relative.
        if got != path + ": " + want or c["type"] != "failure":
            raise SystemExit("%s: message %r, type %r" % (path, got, c["type"]))
        if not c["output"].startswith(path + ": "):
            raise SystemExit("%s: output %r" % (path, c["output"]))
    if sorted(seen) != failures:
        raise SystemExit("failures: %s" % seen)

    # The rerun job: a fresh folder with the tests and the merged report,
    # no sandboxes.
    rerun = os.path.join(work, "rerun")
    os.makedirs(rerun)
    shutil.copytree(os.path.join(work, "suite"), os.path.join(rerun, "suite"))
    shutil.copy(os.path.join(work, "reports", "junit.xml"), os.path.join(rerun, "junit.xml"))
    r = run([suite, "--rom", os.path.join(work, "base.sfc"), "--assembler", velk,
             "--failed-from", "junit.xml"], rerun, ok=(1,))
    again = sorted(line[6:] for line in r.stdout.decode("utf-8", "replace").splitlines() if line.startswith("FAIL: "))
    if again != failures or not r.stdout.decode("utf-8", "replace").endswith("0 passed, %d failed\n" % len(failures)):
        raise SystemExit("rerun: %s" % r.stdout.decode("utf-8", "replace"))
    line = "ok: %d cases in 3 shards, merged, read by junit2json; %d failures rerun\n" % (
        len(cases), len(failures))
    with open(done, "w") as f:
        f.write(line)
    print(line, end="")
    return 0


if __name__ == "__main__":
    sys.exit(main())
