#!/usr/bin/env python3
"""pralo_add_tests as a user meets it: install pralo from BUILD, then a table
of consumer projects, each configured against the installed package only,
run with ctest, and checked on CTest's verdicts, the output, the JUnit
report and the files left behind.

Usage: check.py BUILD VELK MAKE_LOROM WORK [CASE...]
"""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

BUILD, VELK, MAKE_LOROM, WORK = map(os.path.abspath, sys.argv[1:5])
ONLY = sys.argv[5:]
failures = []


def fail(case, what):
    failures.append(f"{case}: {what}")
    print(f"FAIL: {case}: {what}", flush=True)


def run(cmd, cwd=None, env=None, timeout=None):
    full = dict(os.environ)
    full.update(env or {})
    # In a session of its own, so that a time limit ends all it started.
    p = subprocess.Popen(cmd, cwd=cwd, env=full, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, start_new_session=True)
    try:
        out, _ = p.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        out, _ = p.communicate()
        return "timeout", out.decode("utf-8", "replace")
    return p.returncode, out.decode("utf-8", "replace")


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


# Test files for the stand-in assembler. A passing one expects what its body
# writes; a failing one expects byte B at 1 and gets FF, so its finding names
# the file: "<path>: Mismatch at 00001: Expected B, got FF".
def passing(path):
    write(path, ";@+ 00000 A9 01\nat 0 A9 01\n")


def failing(path, byte="02"):
    write(path, f";@+ 00000 A9 {byte}\nat 0 A9 FF\n")


def mismatch(path, byte="02"):
    """The finding, then the views pralo-suite adds after it: the one range
    and the hex view of the generated image's first rows."""
    rest = "14 B5 EE 00 04 E0 3E A7 D0 CB F5 84 CE 15"
    after = "4B 56 75 BD 8E B7 17 AB 12 6C 47 87 60 D5 31 0B"
    return (f"{path}: Mismatch at 00001: Expected {byte}, got FF\n"
            "differences: 1 range, 1 byte\n"
            "  00001 $00:8001, 1 byte\n"
            "hex view, expected | output (* differs, ? differs and the output holds the base ROM's own):\n"
            f"  00000  A9 {byte}*{rest} | A9 FF*{rest}\n"
            f"  00010  {after} | {after}\n")


# What pralo-suite prints for a test: a block for each failing file (its
# sandbox line is shown as "sandbox: *"), then the counts.
def summary(passed, failed):
    return f"{passed} passed, {failed} failed\n"


PASSED = summary(1, 0)


def ended(path):
    """The line of a pralo that the suite's time limit ended: it ended its
    assembler first, and says so."""
    return f"{path}: Assembler run interrupted\n"


def block(path, finding):
    return f"FAIL: {path}\nsandbox: *\n{finding}"


def failed(path, finding):
    return block(path, finding) + summary(0, 1)


def age(top):
    """Sets the times of TOP and every folder below it a minute back, as if
    nothing had changed there for a while: then ctest may add the tests from
    its last listing, and only a change after it shows."""
    past = time.time() - 60
    for folder, _, _ in os.walk(top):
        os.utime(folder, (past, past))


def shown(output):
    return re.sub(r"(?m)^sandbox: .*$", "sandbox: *", output)


def project(case, body, minimum="3.20"):
    """A consumer project in WORK/case/src; returns its directory."""
    src = os.path.join(WORK, case, "src")
    write(os.path.join(src, "CMakeLists.txt"),
          f"cmake_minimum_required(VERSION {minimum})\n"
          "project(consumer NONE)\n"
          "find_package(pralo 1 REQUIRED)\n"
          "enable_testing()\n" + body)
    return src


def configure(src, extra=(), env=None):
    build = os.path.join(os.path.dirname(src), "build")
    shutil.rmtree(build, ignore_errors=True)
    return build, run(["cmake", "-S", src, "-B", build,
                       f"-DCMAKE_PREFIX_PATH={PREFIX}", f"-DROM={ROM}",
                       f"-DASSEMBLER={VELK}", *extra], env=env)


def configured(case, src, extra=(), env=None):
    build, (rc, out) = configure(src, extra, env)
    if rc != 0:
        fail(case, "configure failed:\n" + out)
        return None
    return build


def ctest(build, *args):
    return run(["ctest", "--test-dir", build, *args])


def tests_of(build):
    """The tests ctest sees now: name -> (command, properties)."""
    rc, out = run(["ctest", "--test-dir", build, "--show-only=json-v1"])
    if rc != 0:
        return None
    start = out.index("{")
    tests = {}
    for t in json.loads(out[start:])["tests"]:
        props = {p["name"]: p["value"] for p in t.get("properties", [])}
        tests[t["name"]] = (t.get("command", []), props)
    return tests


def junit(build, *args):
    """Runs ctest with a JUnit report: rc, output, name -> (status, system-out)."""
    report = os.path.join(build, "junit.xml")
    if os.path.exists(report):
        os.remove(report)
    rc, out = ctest(build, "-j", "8", "--output-junit", report, *args)
    cases = {}
    if os.path.exists(report):
        for tc in ET.parse(report).getroot().iter("testcase"):
            so = tc.find("system-out")
            cases[tc.get("name")] = (tc.get("status"), shown(so.text if so is not None and so.text else ""))
    return rc, out, cases


def expect_cases(case, cases, expected):
    """expected: name -> ("run"|"fail", exact output or None)."""
    if set(cases) != set(expected):
        fail(case, f"tests {sorted(cases)}, expected {sorted(expected)}")
    for name, (status, output) in expected.items():
        if name not in cases:
            continue
        got_status, got_output = cases[name]
        if got_status != status:
            fail(case, f"{name!r} is {got_status}, expected {status}")
        if output is not None and got_output != output:
            fail(case, f"{name!r} printed {got_output!r}, expected {output!r}")


def sandbox_of(build, path):
    """The sandbox folder of the test file PATH below build/pralo_sandboxes:
    pralo-suite names it after the path, cut to 80 bytes, and a hash."""
    safe = re.sub(r'[\x00-\x1f\x7f/\\:*?"<>|;]', "_", path).encode()[:80].decode("utf-8", "ignore")
    found = []
    top = os.path.join(build, "pralo_sandboxes")
    for root in os.listdir(top) if os.path.isdir(top) else []:
        for leaf in os.listdir(os.path.join(top, root)):
            if re.fullmatch(re.escape(safe) + "-[0-9a-f]{12}", leaf):
                found.append(os.path.join(top, root, leaf))
    return found[0] if len(found) == 1 else None


def no_process_left(case):
    time.sleep(0.5)
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            cwd = os.readlink(f"/proc/{pid}/cwd")
            cmdline = open(f"/proc/{pid}/cmdline", "rb").read().replace(b"\0", b" ").decode()
        except OSError:
            continue
        if cwd.startswith(os.path.join(WORK, case) + "/"):
            fail(case, f"process {cmdline} was left running in {cwd}")


# --- the cases --------------------------------------------------------------

def case_suite():
    """The everyday suite: verdicts, findings, JUnit, sandboxes, -R, a
    deleted sandbox folder, files added and removed after configure."""
    case = "suite"
    src = project(case, 'pralo_add_tests(DIRECTORY cases ROM "${ROM}" ASSEMBLER "${ASSEMBLER}" TIMEOUT 3)\n')
    cases = os.path.join(src, "cases")
    for name in ("pass", "pass-2", "pass_2", "sub/nested"):
        passing(os.path.join(cases, name + ".asm"))
    failing(os.path.join(cases, "fail.asm"))
    write(os.path.join(cases, "hang.asm"), ";@+\nhang\n")
    write(os.path.join(cases, "notes.txt"), "not a test file\n")
    build = configured(case, src)
    if not build:
        return
    start = time.time()
    rc, out, cases_run = junit(build)
    if rc == 0:
        fail(case, "ctest passed a suite with failing tests")
    if time.time() - start > 30:
        fail(case, "the time limit did not end the hang")
    if "out of 6" not in out:
        fail(case, "the count is not 'out of 6':\n" + out)
    expect_cases(case, cases_run, {
        "pass": ("run", PASSED), "pass-2": ("run", PASSED), "pass_2": ("run", PASSED),
        "sub/nested": ("run", PASSED), "fail": ("fail", failed(f"{cases}/fail.asm", mismatch(f"{cases}/fail.asm"))),
        "hang": ("fail", block(f"{cases}/hang.asm", "timed out after 3 s\n" + ended(f"{cases}/hang.asm"))
                 + summary(0, 1))})
    no_process_left(case)

    # Every sandbox its own, laid out as pralo needs, named in a failing
    # test's output; the runner's working files stay there.
    sandboxes = {n: sandbox_of(build, f"{cases}/{n}.asm") for n in ("pass", "pass-2", "pass_2", "fail")}
    if None in sandboxes.values() or len(set(sandboxes.values())) != 4:
        fail(case, f"sandboxes are shared or missing: {sandboxes}")
        return
    fail_box = sandboxes["fail"]
    if not (os.path.islink(os.path.join(fail_box, "../velk")) and
            os.path.isfile(os.path.join(fail_box, "work/temp/fail")) and
            os.path.isfile(os.path.join(fail_box, "work/temp/a.azm"))):
        fail(case, f"the failing test's sandbox {fail_box} lacks its files")
    rc, out = ctest(build, "-R", "^fail$", "--output-on-failure")
    if f"sandbox: {fail_box}\n" not in out:
        fail(case, "the failing test's output does not name its sandbox:\n" + out)

    # -R runs one test and leaves the others' working files as they were.
    pass_box = sandboxes["pass"]
    for stale in ("stale", "fail", "semi;colon", "sub/x"):
        write(os.path.join(pass_box, "work/temp", stale), "")
    rc, out = ctest(build, "-R", "^pass$")
    if rc != 0 or "out of 1" not in out:
        fail(case, "ctest -R '^pass$' did not run one passing test:\n" + out)
    left = sorted(os.listdir(os.path.join(pass_box, "work/temp")))
    if left != ["a.azm", "a.sfc", "err.log"]:
        fail(case, f"a test left files of an earlier run in its temp/: {left}")
    if not os.path.isfile(os.path.join(fail_box, "work/temp/fail")):
        fail(case, "ctest -R '^pass$' touched the failing test's working files")

    # The sandbox folder may go at any time.
    shutil.rmtree(os.path.join(build, "pralo_sandboxes"))
    rc, out, cases_run = junit(build, "-E", "hang")
    expect_cases(case, cases_run, {
        "pass": ("run", PASSED), "pass-2": ("run", PASSED), "pass_2": ("run", PASSED),
        "sub/nested": ("run", PASSED), "fail": ("fail", failed(f"{cases}/fail.asm", mismatch(f"{cases}/fail.asm")))})

    # Files added and removed after configure: ctest alone sees them.
    passing(os.path.join(cases, "sub/added.asm"))
    os.remove(os.path.join(cases, "pass-2.asm"))
    tests = tests_of(build)
    if tests is None or sorted(tests) != ["fail", "hang", "pass", "pass_2", "sub/added", "sub/nested"]:
        fail(case, f"ctest -N after adding and removing lists {tests and sorted(tests)}")
    rc, out = ctest(build, "-R", "added")
    if rc != 0 or "sub/added" not in out or "out of 1" not in out:
        fail(case, "the added file did not run:\n" + out)

    # All files gone: ctest fails loudly instead of finding no tests.
    shutil.rmtree(cases)
    os.makedirs(cases)
    rc, out = ctest(build)
    if rc == 0 or "holds no file matching PATTERN" not in " ".join(out.split()):
        fail(case, "an emptied DIRECTORY did not fail ctest:\n" + out)


def case_sandboxes_inside():
    """The build tree inside DIRECTORY (cmake -B build at the top), and a
    SANDBOX_DIR inside another call's DIRECTORY: the runner's working files
    in the sandboxes (a.azm, output.txt, the assembler's link) never become
    tests, however often the suite and the update target run."""
    case = "sandboxes_inside"
    src = project(case, 'pralo_add_tests(DIRECTORY . PATTERN "*.azm" ROM "${ROM}" ASSEMBLER "${ASSEMBLER}" '
                  'NAME_PREFIX top/)\n'
                  'pralo_add_tests(DIRECTORY cases PATTERN "*" ROM "${ROM}" ASSEMBLER "${ASSEMBLER}" '
                  'NAME_PREFIX all/ SANDBOX_DIR "${CMAKE_CURRENT_SOURCE_DIR}/cases/boxes" '
                  'UPDATE_TARGET update_tests)\n')
    c = os.path.join(src, "cases")
    passing(os.path.join(c, "t.azm"))
    failing(os.path.join(c, "f.azm"))
    build = os.path.join(src, "build")
    rc, out = run(["cmake", "-S", src, "-B", build, f"-DCMAKE_PREFIX_PATH={PREFIX}", f"-DROM={ROM}",
                   f"-DASSEMBLER={VELK}"])
    if rc != 0:
        fail(case, "configure failed:\n" + out)
        return
    f_failed = failed(f"{c}/f.azm", mismatch(f"{c}/f.azm"))
    expected = {"top/cases/t": ("run", PASSED), "top/cases/f": ("fail", f_failed),
                "all/t": ("run", PASSED), "all/f": ("fail", f_failed)}
    for _ in range(2):
        _, _, cases_run = junit(build)
        expect_cases(case, cases_run, expected)
    run(["cmake", "--build", build, "--target", "update_tests"])
    tests = tests_of(build)
    if tests is None or sorted(tests) != sorted(expected):
        fail(case, f"after the update target ctest lists {tests and sorted(tests)}")


def case_odd_paths():
    """A source tree, build tree, ROM, assembler and runner in paths with
    ";", brackets, "*", "?" and spaces: the test files are found, every
    test runs its own file, alone and in a batch."""
    case = "odd [a*b?];ü paths"
    tools = os.path.join(WORK, case, "tools [x;y]")
    os.makedirs(tools, exist_ok=True)
    for f in (ROM, VELK, PRALO):
        shutil.copy(f, tools)
    src = project(case, 'pralo_add_tests(DIRECTORY cases ROM "${TOOLS}/base.sfc" ASSEMBLER "${TOOLS}/velk" '
                  'PRALO "${TOOLS}/pralo")\n'
                  'pralo_add_tests(DIRECTORY cases ROM "${TOOLS}/base.sfc" ASSEMBLER "${TOOLS}/velk" '
                  'PRALO "${TOOLS}/pralo" BATCH 2 NAME_PREFIX b/)\n')
    c = os.path.join(src, "cases")
    passing(os.path.join(c, "t.asm"))
    failing(os.path.join(c, "f.asm"))
    build = configured(case, src, [f"-DTOOLS={tools}"])
    if not build:
        return
    f_block = block(f"{c}/f.asm", mismatch(f"{c}/f.asm"))
    _, _, cases_run = junit(build)
    expect_cases(case, cases_run, {"t": ("run", PASSED), "f": ("fail", f_block + summary(0, 1)),
                                   "b/f..b/t": ("fail", f_block + summary(1, 1))})


# The test properties that decide a verdict, each with a value that turns
# one around.
VERDICT_PROPERTIES = [("PASS_REGULAR_EXPRESSION", "0 failed"), ("FAIL_REGULAR_EXPRESSION", "passed"),
                      ("SKIP_REGULAR_EXPRESSION", "failed"), ("SKIP_RETURN_CODE", "1"), ("WILL_FAIL", "TRUE"),
                      ("DISABLED", "TRUE")]


def case_misconfigured():
    """Each mistake fails configure, naming the argument."""
    case = "misconfigured"
    short_rom = os.path.join(WORK, case, "short.sfc")
    write(short_rom, "too short")
    table = [
        ("directory typo", 'DIRECTORY typo ROM "${ROM}" ASSEMBLER "${ASSEMBLER}"',
         "DIRECTORY '{src}/typo' does not exist"),
        ("no match", 'DIRECTORY cases PATTERN "*.z80" ROM "${ROM}" ASSEMBLER "${ASSEMBLER}"',
         "DIRECTORY '{src}/cases' holds no file matching PATTERN '*.z80'"),
        ("missing file", 'FILES cases/a.asm cases/gone.asm ROM "${ROM}" ASSEMBLER "${ASSEMBLER}"',
         "FILES entry 'cases/gone.asm' does not exist"),
        ("timeout word", 'DIRECTORY cases TIMEOUT abc ROM "${ROM}" ASSEMBLER "${ASSEMBLER}"',
         "TIMEOUT 'abc' is not a non-negative number of seconds"),
        ("timeout negative", 'DIRECTORY cases TIMEOUT -5 ROM "${ROM}" ASSEMBLER "${ASSEMBLER}"',
         "TIMEOUT '-5' is not a non-negative number of seconds"),
        ("missing assembler", 'DIRECTORY cases ROM "${ROM}" ASSEMBLER /nonexistent/velk',
         "ASSEMBLER '/nonexistent/velk' does not exist"),
        ("short rom", f'DIRECTORY cases ROM "{short_rom}" ASSEMBLER "${{ASSEMBLER}}"',
         "is 9 bytes, shorter than 512 KiB"),
        ("missing pralo", 'DIRECTORY cases ROM "${ROM}" ASSEMBLER "${ASSEMBLER}" PRALO /nonexistent/pralo',
         "PRALO '/nonexistent/pralo' does not exist"),
        ("batch zero", 'DIRECTORY cases BATCH 0 ROM "${ROM}" ASSEMBLER "${ASSEMBLER}"',
         "BATCH '0' is not a positive whole number"),
        ("missing pralo-update", 'DIRECTORY cases ROM "${ROM}" ASSEMBLER "${ASSEMBLER}" UPDATE_TARGET update_tests '
         'PRALO_UPDATE /nonexistent/pralo-update',
         "PRALO_UPDATE '/nonexistent/pralo-update' does not exist"),
        ("unknown argument", 'DIRECTORY cases ROM "${ROM}" ASSEMBLER "${ASSEMBLER}" TIMEOUT 5 10',
         "unexpected argument '10'"),
        ("one name twice", 'DIRECTORY cases PATTERN "a.*" ROM "${ROM}" ASSEMBLER "${ASSEMBLER}"',
         "both give the test name 'a'"),
        ("a rom made later", 'DIRECTORY cases ROM "${CMAKE_BINARY_DIR}/made_later.sfc" ASSEMBLER "${ASSEMBLER}"',
         None),
        ("missing emulator", 'DIRECTORY cases ROM "${ROM}" ASSEMBLER "${ASSEMBLER}" EMULATOR /nonexistent/emu -x',
         "EMULATOR '/nonexistent/emu' does not exist"),
        ("emulator not on the path", 'DIRECTORY cases ROM "${ROM}" ASSEMBLER "${ASSEMBLER}" EMULATOR no-such-emu-x',
         "EMULATOR 'no-such-emu-x' is not on the PATH"),
        ("missing cross emulator", 'set(CMAKE_CROSSCOMPILING_EMULATOR /nonexistent/cross)\n'
         'pralo_add_tests(DIRECTORY cases ROM "${ROM}" ASSEMBLER "${ASSEMBLER}")',
         "EMULATOR (CMAKE_CROSSCOMPILING_EMULATOR) '/nonexistent/cross' does not exist"),
        ("emulator on the path", 'DIRECTORY cases ROM "${ROM}" ASSEMBLER "${ASSEMBLER}" EMULATOR env X=1', None),
        ("misspelt keyword after LABELS", 'DIRECTORY cases ROM "${ROM}" ASSEMBLER "${ASSEMBLER}" LABELS fast TIMOUT 5',
         "LABELS value 'TIMOUT' is within two edits of the keyword TIMEOUT"),
        ("misspelt keyword after EMULATOR", 'DIRECTORY cases ROM "${ROM}" ASSEMBLER "${ASSEMBLER}" EMULATOR env '
         'PROPERTES COST 5', "EMULATOR value 'PROPERTES' is within two edits of the keyword PROPERTIES"),
        ("misspelt keyword after FILES", 'ROM "${ROM}" ASSEMBLER "${ASSEMBLER}" FILES cases/a.asm BACH 2',
         "FILES value 'BACH' is within two edits of the keyword BATCH"),
        ("misspelt LABELS_FROM_FOLDERS", 'DIRECTORY cases ROM "${ROM}" ASSEMBLER "${ASSEMBLER}" LABELS fast '
         'LABELS_FROM_FOLDER', "LABELS value 'LABELS_FROM_FOLDER' is within two edits of the keyword "
         "LABELS_FROM_FOLDERS"),
        ("LABELS_FROM_FOLDERS with a value", 'DIRECTORY cases ROM "${ROM}" ASSEMBLER "${ASSEMBLER}" '
         'LABELS_FROM_FOLDERS yes', "unexpected argument 'yes'"),
        ("LABELS_FROM_FOLDERS twice", 'DIRECTORY cases LABELS_FROM_FOLDERS ROM "${ROM}" ASSEMBLER "${ASSEMBLER}" '
         'LABELS_FROM_FOLDERS', "LABELS_FROM_FOLDERS is given twice"),
        ("LABELS ends at LABELS_FROM_FOLDERS", 'DIRECTORY cases ROM "${ROM}" ASSEMBLER "${ASSEMBLER}" LABELS a '
         'LABELS_FROM_FOLDERS TIMEOUT 5', None),
        ("labels near no keyword", 'DIRECTORY cases ROM "${ROM}" ASSEMBLER "${ASSEMBLER}" LABELS RUN fast rom '
         'NIGHTLY_BUILD', None),
        ("one file twice", 'DIRECTORY cases FILES cases/a.asm ROM "${ROM}" ASSEMBLER "${ASSEMBLER}"',
         "the test file '{src}/cases/a.asm' is named twice (in FILES and found by DIRECTORY)"),
        ("one file twice in FILES", 'FILES cases/a.asm cases/../cases/a.asm ROM "${ROM}" ASSEMBLER "${ASSEMBLER}"',
         "the test file '{src}/cases/a.asm' is named twice in FILES"),
        ("timeout with a unit", 'DIRECTORY cases TIMEOUT 5s ROM "${ROM}" ASSEMBLER "${ASSEMBLER}"',
         "TIMEOUT '5s' is not a non-negative number of seconds"),
        ("keyword twice", 'DIRECTORY cases TIMEOUT 5 ROM "${ROM}" ASSEMBLER "${ASSEMBLER}" TIMEOUT 600',
         "TIMEOUT is given twice"),
        # A property that judges the test would overrule pralo-suite's exit
        # status: "0 failed" matches "10 failed", SKIP_RETURN_CODE 1 skips
        # every failure. A refused name as a value is only a value.
        *((f"verdict property {name}", f'DIRECTORY cases ROM "${{ROM}}" ASSEMBLER "${{ASSEMBLER}}" BATCH 2 '
           f'PROPERTIES COST 5 {name} "{value}"',
           f"PROPERTIES {name} would change how CTest judges a test: its verdict is pralo-suite's exit status")
          for name, value in VERDICT_PROPERTIES),
        ("verdict property names as values", 'DIRECTORY cases ROM "${ROM}" ASSEMBLER "${ASSEMBLER}" '
         'PROPERTIES LABELS WILL_FAIL ENVIRONMENT "X=PASS_REGULAR_EXPRESSION"', None),
    ]
    for label, call, message in table:
        body = call if call.startswith("set(") else f"pralo_add_tests({call})"
        src = project(f"{case}/{label.replace(' ', '_')}", body + "\n")
        passing(os.path.join(src, "cases/a.asm"))
        passing(os.path.join(src, "cases/a.s.asm" if message is None else "cases/a.s"))
        _, (rc, out) = configure(src, env={"PATH": "/usr/bin:/bin"})
        flat = " ".join(out.split())
        if message is None:
            if rc != 0:
                fail(case, f"{label}: configure failed:\n{out}")
        elif rc == 0 or message.format(src=src) not in flat:
            fail(case, f"{label}: configure did not fail with \"{message.format(src=src)}\":\n{out}")


def case_collisions():
    """Prefixes alike but for punctuation ("a/" and "a|" give the same
    readable sandbox name), in three directories sharing one SANDBOX_DIR:
    every verdict right in 20 rounds of ctest -j8."""
    case = "collisions"
    src = project(case, "add_subdirectory(A)\nadd_subdirectory(B)\nadd_subdirectory(C)\n")
    expected = {}
    for d, prefix, first in (("A", "a/", None), ("B", "a.", 0x10), ("C", "a|", 0x20)):
        write(os.path.join(src, d, "CMakeLists.txt"),
              f'pralo_add_tests(DIRECTORY . ROM "${{ROM}}" ASSEMBLER "${{ASSEMBLER}}" '
              f'NAME_PREFIX "{prefix}" SANDBOX_DIR "${{CMAKE_BINARY_DIR}}/shared")\n')
        for i in range(5):
            path = os.path.join(src, d, f"foo{i}.asm")
            if first is None:
                passing(path)
                expected[f"{prefix}foo{i}"] = ("run", PASSED)
            else:
                failing(path, f"{first + i:02X}")
                expected[f"{prefix}foo{i}"] = ("fail", failed(path, mismatch(path, f"{first + i:02X}")))
    build = configured(case, src)
    if not build:
        return
    for _ in range(20):
        before = len(failures)
        _, _, cases_run = junit(build)
        expect_cases(case, cases_run, expected)
        if len(failures) > before:
            break
    shared = os.path.join(build, "shared")
    leaves = [leaf for root in os.listdir(shared) for leaf in os.listdir(os.path.join(shared, root))
              if re.search("-[0-9a-f]{12}$", leaf)]
    if len(leaves) != 15:
        fail(case, "the 15 tests do not have 15 sandboxes")


NAMES = ["pipe|x", "br[a", "c]b", "semi;colon", "back\\slash", "with space",
         'quote"d', "apos'", "dollar$x", "hash#x", "ünïcödé", "tab\tbed", "dots.in.name"]


def name_of(stem):
    return stem.replace("\t", "_")


def case_names(minimum="3.20"):
    """Every name a file system allows runs its own file, under any
    consumer's policies."""
    case = f"names_{minimum}"
    src = project(case, 'pralo_add_tests(DIRECTORY cases ROM "${ROM}" ASSEMBLER "${ASSEMBLER}")\n'
                  'pralo_add_tests(FILES "files/semi;colon.asm" "files/br[a.asm" files/.asm ROM "${ROM}" '
                  'ASSEMBLER "${ASSEMBLER}" NAME_PREFIX "f/")\n', minimum)
    expected = {}
    for i, stem in enumerate(NAMES):
        path = os.path.join(src, "cases", stem + ".asm")
        failing(path, f"{i + 2:02X}")
        expected[name_of(stem)] = ("fail", failed(path, mismatch(path, f"{i + 2:02X}")))
    # A name with nothing but the extension keeps it.
    for stem in ("semi;colon", "br[a", ""):
        path = os.path.join(src, "files", stem + ".asm")
        passing(path)
        expected["f/files/" + (stem or ".asm")] = ("run", PASSED)
    build = configured(case, src)
    if not build:
        return
    _, out, cases_run = junit(build)
    expect_cases(case, cases_run, expected)
    if f"out of {len(expected)}" not in out:
        fail(case, "wrong test count:\n" + out)


def case_names_batched():
    """The same names in batches: every file runs once, with its own finding."""
    case = "names_batched"
    src = project(case, 'pralo_add_tests(DIRECTORY cases ROM "${ROM}" ASSEMBLER "${ASSEMBLER}" BATCH 4)\n')
    findings = []
    for i, stem in enumerate(NAMES):
        path = os.path.join(src, "cases", stem + ".asm")
        failing(path, f"{i + 2:02X}")
        findings.append(mismatch(path, f"{i + 2:02X}"))
    build = configured(case, src)
    if not build:
        return
    _, _, cases_run = junit(build)
    if len(cases_run) != 4 or any(status != "fail" for status, _ in cases_run.values()):
        fail(case, f"the batches: {cases_run}")
    printed = "".join(output for _, output in cases_run.values())
    for finding in findings:
        if printed.count(finding) != 1:
            fail(case, f"{finding!r} is printed {printed.count(finding)} times")


def case_exact_values():
    """Backslashes in every kind of value reach CTest exactly: PROPERTIES,
    LABELS, NAME_PREFIX and the words of EMULATOR."""
    case = "exact_values"
    log = os.path.join(WORK, case, "emulator.log")
    emulator = os.path.join(WORK, case, "emulator.sh")
    write(emulator, f'#!/bin/sh\nprintf "%s\\n" "$X" >> "{log}"\nexec "$@"\n')
    os.chmod(emulator, 0o755)
    src = project(case, 'pralo_add_tests(DIRECTORY cases ROM "${ROM}" ASSEMBLER "${ASSEMBLER}" '
                  'NAME_PREFIX "p\\\\q/" LABELS "a\\\\b" EMULATOR env "X=a\\\\b\\\\v" "${EMU}" '
                  'PROPERTIES ENVIRONMENT "VELK_LIB=C:\\\\velk\\\\lib" RESOURCE_LOCK "velk\\\\d\\\\d")\n')
    passing(os.path.join(src, "cases/t.asm"))
    build = configured(case, src, [f"-DEMU={emulator}"])
    if not build:
        return
    tests = tests_of(build)
    if not tests or list(tests) != ["p\\q/t"]:
        fail(case, f"the tests are {tests and list(tests)}")
        return
    command, props = tests["p\\q/t"]
    if (props.get("LABELS") != ["a\\b"] or "VELK_LIB=C:\\velk\\lib" not in props.get("ENVIRONMENT", []) or
            "velk\\d\\d" not in props.get("RESOURCE_LOCK", [])):
        fail(case, f"the properties are {props}")
    rc, out = ctest(build)
    logged = open(log).read() if os.path.exists(log) else ""
    if rc != 0 or logged != "a\\b\\v\n":
        fail(case, f"the emulator saw X={logged!r}:\n{out}")


def case_stray_files():
    """Dotfiles (an editor's lock file, a dangling link) and dangling links
    in DIRECTORY are no tests, at configure and at ctest time."""
    case = "stray_files"
    src = project(case, 'pralo_add_tests(DIRECTORY cases ROM "${ROM}" ASSEMBLER "${ASSEMBLER}")\n')
    c = os.path.join(src, "cases")
    passing(os.path.join(c, "good.asm"))
    failing(os.path.join(c, ".hidden.asm"))
    failing(os.path.join(c, ".sub/.deeper.asm"))
    os.symlink("user@host.1234:1700000000", os.path.join(c, ".#good.asm"))
    os.symlink("nowhere.asm", os.path.join(c, "dangling.asm"))
    build, (rc, out) = configure(src)
    if rc != 0:
        fail(case, "configure failed:\n" + out)
        return
    if f"the dangling link '{c}/dangling.asm' is no test" not in " ".join(out.split()):
        fail(case, "configure did not name the dangling link:\n" + out)
    os.symlink("gone.asm", os.path.join(c, "later.asm"))
    failing(os.path.join(c, ".later.asm"))
    _, out, cases_run = junit(build)
    expect_cases(case, cases_run, {"good": ("run", PASSED)})


def case_companions():
    """An assembler that needs the files beside it: a wrapper that runs its
    sibling velk.bin passes its tests, per file and in a batch, and so
    does its update target."""
    case = "companions"
    tools = os.path.join(WORK, case, "tools")
    os.makedirs(tools, exist_ok=True)
    shutil.copy(VELK, os.path.join(tools, "velk.bin"))
    wrapper = os.path.join(tools, "velk")
    write(wrapper, '#!/bin/sh\nexec "$(dirname "$0")/velk.bin" "$@"\n')
    os.chmod(wrapper, 0o755)
    src = project(case, 'pralo_add_tests(DIRECTORY cases ROM "${ROM}" ASSEMBLER "${WRAPPER}" UPDATE_TARGET update_tests)\n'
                  'pralo_add_tests(DIRECTORY cases ROM "${ROM}" ASSEMBLER "${WRAPPER}" BATCH 2 NAME_PREFIX b/)\n')
    passing(os.path.join(src, "cases/t.asm"))
    passing(os.path.join(src, "cases/u.asm"))
    build = configured(case, src, [f"-DWRAPPER={wrapper}"])
    if not build:
        return
    rc, out = ctest(build, "-j", "8", "--output-on-failure")
    if rc != 0 or "out of 3" not in out:
        fail(case, "the wrapper's tests did not pass:\n" + out)
    rc, out = run(["cmake", "--build", build, "--target", "update_tests"])
    if rc != 0:
        fail(case, "the update target failed with the wrapper:\n" + out)


def case_long_names():
    """A name longer than a sandbox folder's may be is cut on a character
    boundary: every folder name below the sandboxes is UTF-8."""
    case = "long_names"
    # The names start with the file's path: in a short folder, padded so
    # that the cut at 80 bytes falls inside an "ü".
    top = tempfile.mkdtemp(prefix="pralo-")
    try:
        src = os.path.join(top, "src")
        write(os.path.join(src, "CMakeLists.txt"),
              "cmake_minimum_required(VERSION 3.20)\nproject(consumer NONE)\nfind_package(pralo 1 REQUIRED)\n"
              'enable_testing()\npralo_add_tests(DIRECTORY cases ROM "${ROM}" ASSEMBLER "${ASSEMBLER}")\n')
        start = len(f"{src}/cases/".encode())
        pad = 1 + start % 2
        path = os.path.join(src, "cases", "a" * pad + "ü" * 100, "ü" * 100 + ".asm")
        failing(path)
        long_name_sandboxes(case, src)
    finally:
        shutil.rmtree(top, ignore_errors=True)


def long_name_sandboxes(case, src):
    build = configured(case, src)
    if not build:
        return
    _, _, cases_run = junit(build)
    if len(cases_run) != 1 or list(cases_run.values())[0][0] != "fail":
        fail(case, f"the long name's test: {cases_run}")
    boxes = os.path.join(build, "pralo_sandboxes").encode()
    for top, dirs, files in os.walk(boxes):
        for name in dirs + files:
            try:
                name.decode("utf-8")
            except UnicodeDecodeError:
                fail(case, f"the sandbox folder {os.path.join(top, name)!r} is not UTF-8")


def case_batch_long_line():
    """In a batch, a first log line cut at 249 characters (printed without
    a line feed) does not run into the next file's finding."""
    case = "batch_long_line"
    src = project(case, 'pralo_add_tests(DIRECTORY cases ROM "${ROM}" ASSEMBLER "${ASSEMBLER}" BATCH 2)\n')
    c = os.path.join(src, "cases")
    write(os.path.join(c, "a.asm"), ";@+\nrepeat 300 x\n")
    failing(os.path.join(c, "b.asm"))
    build = configured(case, src)
    if not build:
        return
    _, _, cases_run = junit(build)
    expect_cases(case, cases_run, {"a..b": ("fail", block(f"{c}/a.asm", f"{c}/a.asm: Insertion error: {'x' * 249}\n") +
                                            block(f"{c}/b.asm", mismatch(f"{c}/b.asm")) + summary(0, 2))})


def case_timeout():
    """TIMEOUT 0 sets no limit of its own, so ctest --timeout applies;
    the hang is ended and no assembler is left."""
    case = "timeout"
    src = project(case, 'pralo_add_tests(DIRECTORY cases ROM "${ROM}" ASSEMBLER "${ASSEMBLER}" TIMEOUT 0)\n')
    write(os.path.join(src, "cases/hang.asm"), ";@+\nhang\n")
    build = configured(case, src)
    if not build:
        return
    _, props = tests_of(build)["hang"]
    if props.get("TIMEOUT", 0) != 0:
        fail(case, f"TIMEOUT 0 gave the limit {props.get('TIMEOUT')}")
    start = time.time()
    rc, out = ctest(build, "--timeout", "2")
    if rc == 0 or "Timeout" not in out or time.time() - start > 20:
        fail(case, "ctest --timeout 2 did not end the hang:\n" + out)
    no_process_left(case)


def case_batch_timeout():
    """A batch's CTest limit is (TIMEOUT + 2) s for each of its BATCH files,
    so that pralo-suite's own limit ends each hang first and the batch
    prints every file's finding; ctest --timeout does not cut it shorter
    (a test's TIMEOUT property wins over it)."""
    case = "batch_timeout"
    src = project(case, 'pralo_add_tests(DIRECTORY cases ROM "${ROM}" ASSEMBLER "${ASSEMBLER}" BATCH 3 TIMEOUT 2)\n')
    c = os.path.join(src, "cases")
    for stem in "abc":
        write(os.path.join(c, stem + ".asm"), ";@+\nhang\n")
    passing(os.path.join(c, "d.asm"))
    build = configured(case, src)
    if not build:
        return
    limit = tests_of(build)["a..c"][1].get("TIMEOUT")
    if limit != 12:
        fail(case, f"the batch of 3 has the CTest limit {limit}, not 12")
    _, _, cases_run = junit(build, "--timeout", "1")
    hung = "".join(block(f"{c}/{stem}.asm", "timed out after 2 s\n" + ended(f"{c}/{stem}.asm")) for stem in "abc")
    expect_cases(case, cases_run, {"a..c": ("fail", hung + summary(0, 3)), "d": ("run", PASSED)})
    no_process_left(case)


def case_emulator():
    """EMULATOR (in a folder with ";"), and CMAKE_CROSSCOMPILING_EMULATOR
    by default, run pralo-suite, for the tests and for the update target."""
    case = "emulator"
    emulators = []
    for folder in ("emu;lator", "plain"):
        emulator = os.path.join(WORK, case, folder, "emulator.sh")
        write(emulator, f'#!/bin/sh\necho "$PWD $*" >> "{WORK}/{case}/calls.log"\nexec "$@"\n')
        os.chmod(emulator, 0o755)
        emulators.append(emulator)
    src = project(case, 'pralo_add_tests(DIRECTORY cases ROM "${ROM}" ASSEMBLER "${ASSEMBLER}" NAME_PREFIX e/ EMULATOR "${EMU}" '
                  'UPDATE_TARGET update_tests)\n'
                  'set(CMAKE_CROSSCOMPILING_EMULATOR "${PLAIN}")\n'
                  'pralo_add_tests(DIRECTORY cases ROM "${ROM}" ASSEMBLER "${ASSEMBLER}" NAME_PREFIX c/)\n'
                  'pralo_add_tests(DIRECTORY cases ROM "${ROM}" ASSEMBLER "${ASSEMBLER}" NAME_PREFIX d/ EMULATOR)\n')
    failing(os.path.join(src, "cases/f.asm"))
    build = configured(case, src, [f"-DEMU={emulators[0]}", f"-DPLAIN={emulators[1]}"])
    if not build:
        return
    _, _, cases_run = junit(build)
    f = f"{src}/cases/f.asm"
    expect_cases(case, cases_run, {n: ("fail", failed(f, mismatch(f))) for n in ("e/f", "c/f", "d/f")})
    log = os.path.join(WORK, case, "calls.log")
    calls = open(log).read().splitlines() if os.path.exists(log) else []
    suite = os.path.join(PREFIX, "bin", "pralo-suite")
    start = f"{build} {suite} --rom {ROM} --assembler {VELK} --pralo {PRALO} --sandbox "
    if len(calls) != 2 or not all(c.startswith(start) and c.endswith(f" -j 1 {f}") for c in calls):
        fail(case, f"the emulator's calls: {calls}")
    rc, out = run(["cmake", "--build", build, "--target", "update_tests"])
    calls = open(log).read().splitlines()[2:] if os.path.exists(log) else []
    update = os.path.join(PREFIX, "bin", "pralo-update")
    if (rc != 0 or len(calls) != 1 or not calls[0].startswith(f"{build} {suite} --rom ") or
            f" --pralo-update {update} " not in calls[0] or not calls[0].endswith(f" --update {f}")):
        fail(case, f"the update target through the emulator: {calls}\n{out}")


def case_lists():
    """TEST_LIST names what was added; PROPERTIES reach every test."""
    case = "lists"
    src = project(case, 'pralo_add_tests(DIRECTORY cases ROM "${ROM}" ASSEMBLER "${ASSEMBLER}" TEST_LIST added '
                  'LABELS a b PROPERTIES COST 3 LABELS "one;two")\n'
                  'file(WRITE "${CMAKE_BINARY_DIR}/after.cmake" '
                  '"file(WRITE \\"${CMAKE_BINARY_DIR}/list.txt\\" \\"\\${added}\\")")\n'
                  'set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${CMAKE_BINARY_DIR}/after.cmake")\n')
    passing(os.path.join(src, "cases/x.asm"))
    passing(os.path.join(src, "cases/sub/y.asm"))
    build = configured(case, src)
    if not build:
        return
    for name, (_, props) in tests_of(build).items():
        if props.get("COST") != 3:
            fail(case, f"{name} has the properties {props}")
    for label in ("two", "b"):
        rc, out = ctest(build, "-L", label)
        if rc != 0 or "out of 2" not in out:
            fail(case, f"the label {label} did not reach both tests:\n" + out)
    got = open(os.path.join(build, "list.txt")).read()
    if got != "sub/y;x":
        fail(case, f"TEST_LIST is {got!r}")


def case_batch():
    """BATCH 2: every file runs, failures print their findings, a hang is
    ended at its own limit, --rerun-failed reruns the batch."""
    case = "batch"
    src = project(case, 'pralo_add_tests(DIRECTORY cases ROM "${ROM}" ASSEMBLER "${ASSEMBLER}" BATCH 2 TIMEOUT 2 '
                  'LABELS quick batched PROPERTIES COST 5)\n')
    c = os.path.join(src, "cases")
    failing(os.path.join(c, "a.asm"))
    passing(os.path.join(c, "b.asm"))
    write(os.path.join(c, "c.asm"), ";@+\nhang\n")
    failing(os.path.join(c, "d.asm"), "03")
    passing(os.path.join(c, "e.asm"))
    build = configured(case, src)
    if not build:
        return
    # Every label and PROPERTIES reach every batch.
    for name, (_, props) in tests_of(build).items():
        if sorted(props.get("LABELS", [])) != ["batched", "quick"] or props.get("COST") != 5:
            fail(case, f"{name} has the properties {props}")
    rc, out, cases_run = junit(build, "-L", "batched")
    expect_cases(case, cases_run, {
        "a..b": ("fail", block(f"{c}/a.asm", mismatch(f"{c}/a.asm")) + summary(1, 1)),
        "c..d": ("fail", block(f"{c}/c.asm", "timed out after 2 s\n" + ended(f"{c}/c.asm")) +
                 block(f"{c}/d.asm", mismatch(f"{c}/d.asm", "03")) + summary(0, 2)),
        "e": ("run", PASSED)})
    if "out of 3" not in out:
        fail(case, "wrong test count:\n" + out)
    no_process_left(case)
    for stem in "abcde":
        if not sandbox_of(build, f"{c}/{stem}.asm"):
            fail(case, f"{stem}.asm ran in no sandbox")
    rc, out = ctest(build, "--rerun-failed")
    if "out of 2" not in out or "a..b" not in out or "c..d" not in out:
        fail(case, "--rerun-failed did not rerun the two batches:\n" + out)


def fake_update(case):
    """A stand-in pralo-update that obeys its contract: says "failed" for
    files that hold BROKEN, rewrites those that hold OLD, and checks its
    sandbox."""
    fake = os.path.join(WORK, case, "pralo-update")
    write(fake, """#!/bin/sh
[ $# -eq 2 ] || exit 2
[ -x ../../velk ] && [ -d temp ] && [ -f "$2" ] || { echo "$1: bad sandbox $PWD"; exit 1; }
case $(cat "$1") in
  *BROKEN*) echo "$1: Mismatch at 00001: Expected 02, got FF"; exit 1 ;;
  *OLD*) sed -i s/OLD/NEW/ "$1"; echo "$1: updated (3 bytes on 1 lines)" ;;
esac
exit 0
""")
    os.chmod(fake, 0o755)
    return fake


def case_update():
    """UPDATE_TARGET runs pralo-update over every file (or those that
    PRALO_UPDATE_REGEX picks), through pralo-suite --update, which sums up;
    the target fails when a file failed."""
    case = "update"
    fake = fake_update(case)
    src = project(case, 'pralo_add_tests(DIRECTORY cases ROM "${ROM}" ASSEMBLER "${ASSEMBLER}" '
                  'UPDATE_TARGET update_tests PRALO_UPDATE "${FAKE}")\n')
    c = os.path.join(src, "cases")
    for name, body in (("old", "OLD"), ("same", "x"), ("same2", "y"), ("broken", "BROKEN")):
        write(os.path.join(c, name + ".asm"), body + "\n")
    build = configured(case, src, [f"-DFAKE={fake}"])
    if not build:
        return
    write(os.path.join(c, "later.asm"), "OLD later\n")  # found when built
    rc, out = run(["cmake", "--build", build, "--target", "update_tests"])
    for text in (f"{c}/old.asm: updated (3 bytes on 1 lines)", f"{c}/later.asm: updated (3 bytes on 1 lines)",
                 f"{c}/broken.asm: Mismatch at 00001: Expected 02, got FF",
                 "\n2 updated, 2 unchanged, 1 failed\n"):
        if text not in out:
            fail(case, f"the update target did not print {text!r}:\n{out}")
    if rc == 0:
        fail(case, "the update target passed with a failed file")
    if open(os.path.join(c, "old.asm")).read() != "NEW\n":
        fail(case, "old.asm was not updated")
    os.remove(os.path.join(c, "broken.asm"))
    rc, out = run(["cmake", "--build", build, "--target", "update_tests"])
    if rc != 0 or "\n0 updated, 4 unchanged, 0 failed\n" not in out:
        fail(case, "the second update did not pass with all unchanged:\n" + out)

    # PRALO_UPDATE_REGEX picks tests by name, as ctest -R does; one that
    # picks none fails the target.
    write(os.path.join(c, "old.asm"), "OLD\n")
    write(os.path.join(c, "old2.asm"), "OLD 2\n")
    rc, out = run(["cmake", "--build", build, "--target", "update_tests"], env={"PRALO_UPDATE_REGEX": "^old$|^same"})
    if (rc != 0 or "\n1 updated, 2 unchanged, 0 failed\n" not in out or
            open(os.path.join(c, "old2.asm")).read() != "OLD 2\n"):
        fail(case, "PRALO_UPDATE_REGEX did not limit the update:\n" + out)
    rc, out = run(["cmake", "--build", build, "--target", "update_tests"], env={"PRALO_UPDATE_REGEX": "^nothing$"})
    if rc == 0 or "no test name matches PRALO_UPDATE_REGEX '^nothing$'" not in out:
        fail(case, "a PRALO_UPDATE_REGEX matching nothing did not fail:\n" + out)


def case_update_hang():
    """The update target with the installed pralo-update and a hanging
    assembler: the file fails at its TIMEOUT, the others are updated, the
    target fails and no assembler is left."""
    case = "update_hang"
    src = project(case, 'pralo_add_tests(DIRECTORY cases ROM "${ROM}" ASSEMBLER "${ASSEMBLER}" '
                  'TIMEOUT 2 UPDATE_TARGET update_tests)\n')
    c = os.path.join(src, "cases")
    write(os.path.join(c, "hang.asm"), ";@+\nhang\n")
    failing(os.path.join(c, "old.asm"))
    build = configured(case, src)
    if not build:
        return
    rc, out = run(["cmake", "--build", build, "--target", "update_tests"], timeout=60)
    for text in (f"FAIL: {c}/hang.asm\n", "\ntimed out after 2 s\n",
                 f"\n{c}/old.asm: updated (2 bytes on 1 lines)\n", "\n1 updated, 0 unchanged, 1 failed\n"):
        if text not in out:
            fail(case, f"the update target did not print {text!r} (status {rc}):\n{out}")
    if rc == 0:
        fail(case, "the update target passed with a hanging file")
    no_process_left(case)


def case_update_example_suite():
    """The update target with the installed pralo-update, over the example
    suite with one test broken on purpose: only that file is rewritten, and
    the suite passes again."""
    case = "update_example_suite"
    examples = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "suite")
    src = project(case, 'pralo_add_tests(DIRECTORY suite ROM "${ROM}" ASSEMBLER "${ASSEMBLER}" '
                  'UPDATE_TARGET update_tests)\n')
    suite = os.path.join(src, "suite")
    shutil.rmtree(suite, ignore_errors=True)
    shutil.copytree(examples, suite)
    names = sorted(os.listdir(suite))
    before = {n: open(os.path.join(suite, n), "rb").read() for n in names}
    broken = os.path.join(suite, "patch_reset.asm")
    text = before["patch_reset.asm"].decode()
    assert text.startswith(";@+ 00000 A9 01 ")
    write(broken, text.replace(";@+ 00000 A9 01 ", ";@+ 00000 A9 02 ", 1))
    build = configured(case, src)
    if not build:
        return
    rc, out = ctest(build, "--output-on-failure")
    if rc == 0 or f"{broken}: Mismatch at 00001: Expected 02, got 01" not in out:
        fail(case, "the broken test did not fail:\n" + out)
    rc, out = run(["cmake", "--build", build, "--target", "update_tests"])
    summary = f"\n1 updated, {len(names) - 1} unchanged, 0 failed\n"
    if rc != 0 or summary not in out or f"{broken}: updated (6 bytes on 1 lines)" not in out:
        fail(case, f"the update target did not say {summary!r}:\n{out}")
    for n in names:
        if n != "patch_reset.asm" and open(os.path.join(suite, n), "rb").read() != before[n]:
            fail(case, f"{n} passed but was rewritten")
    updated = open(broken, "rb").read()
    if updated.split(b"\n", 1)[1] != before["patch_reset.asm"].split(b"\n", 1)[1]:
        fail(case, "the body of patch_reset.asm changed:\n" + updated.decode())
    rc, out = ctest(build, "--output-on-failure")
    if rc != 0:
        fail(case, "the suite does not pass after the update:\n" + out)


def case_folder_labels():
    """LABELS_FROM_FOLDERS: each test has the labels of the folders on its
    path below DIRECTORY (instr and instr/branches for instr/branches/bne),
    beside LABELS; a file at the top has none of its own. In batches, no
    batch spans two folders, and a batch has its folder's labels."""
    case = "folder_labels"
    src = project(case, 'pralo_add_tests(DIRECTORY cases ROM "${ROM}" ASSEMBLER "${ASSEMBLER}" LABELS_FROM_FOLDERS '
                  'LABELS all)\n'
                  'pralo_add_tests(DIRECTORY cases ROM "${ROM}" ASSEMBLER "${ASSEMBLER}" BATCH 3 '
                  'LABELS_FROM_FOLDERS NAME_PREFIX b/)\n')
    c = os.path.join(src, "cases")
    for stem in ("top", "data/d1", "data/d2", "instr/adc", "instr/cmp", "instr/lda", "instr/zz",
                 "instr/branches/beq", "odd;dir/x\ty"):
        passing(os.path.join(c, stem + ".asm"))
    failing(os.path.join(c, "instr/branches/bne.asm"))
    build = configured(case, src)
    if not build:
        return
    tests = tests_of(build)
    folders = {"top": [], "data/d1": ["data"], "data/d2": ["data"], "instr/adc": ["instr"],
               "instr/cmp": ["instr"], "instr/lda": ["instr"], "instr/zz": ["instr"],
               "instr/branches/beq": ["instr", "instr/branches"], "instr/branches/bne": ["instr", "instr/branches"],
               "odd;dir/x_y": ["odd;dir"]}
    batches = {"b/data/d1..b/data/d2": (["data"], ["data/d1", "data/d2"]),
               "b/instr/adc..b/instr/lda": (["instr"], ["instr/adc", "instr/cmp", "instr/lda"]),
               "b/instr/branches/beq..b/instr/branches/bne": (["instr", "instr/branches"],
                                                              ["instr/branches/beq", "instr/branches/bne"]),
               "b/instr/zz": (["instr"], ["instr/zz"]), "b/odd;dir/x_y": (["odd;dir"], ["odd;dir/x\ty"]),
               "b/top": ([], ["top"])}
    if tests is None or sorted(tests) != sorted(list(folders) + list(batches)):
        fail(case, f"the tests are {tests and sorted(tests)}")
        return
    for name, labels in folders.items():
        got = tests[name][1].get("LABELS", [])
        if sorted(got) != sorted(["all"] + labels):
            fail(case, f"{name!r} has the labels {got}, expected {['all'] + labels}")
    for name, (labels, stems) in batches.items():
        command, props = tests[name]
        files = [os.path.join(c, stem + ".asm") for stem in stems]
        if sorted(props.get("LABELS", [])) != labels or command[-len(files):] != files or \
                any(a.startswith(c) for a in command[:-len(files)]):
            fail(case, f"the batch {name!r} has the labels {props.get('LABELS')} and runs {command}")
    # ctest -L picks a folder, with its subfolders, or a subfolder alone.
    bne = f"{c}/instr/branches/bne.asm"
    rc, out, cases_run = junit(build, "-L", "^instr/branches$")
    expect_cases(case, cases_run, {
        "instr/branches/beq": ("run", PASSED), "instr/branches/bne": ("fail", failed(bne, mismatch(bne))),
        "b/instr/branches/beq..b/instr/branches/bne": ("fail", block(bne, mismatch(bne)) + summary(1, 1))})
    rc, out = ctest(build, "-L", "^instr$")
    if rc == 0 or "out of 9" not in out:
        fail(case, "ctest -L '^instr$' did not run the 9 tests of instr:\n" + out)
    rc, out = ctest(build, "-L", "^data$")
    if rc != 0 or "out of 3" not in out:
        fail(case, "ctest -L '^data$' did not run the 3 tests of data:\n" + out)


def case_shared_update():
    """Several calls, in two directories, share one UPDATE_TARGET: it
    updates every call's files, each once (a file two calls run is updated
    by the first), PRALO_UPDATE_REGEX picks among all of them, and a
    target of another kind of that name is still no free name."""
    case = "shared_update"
    fake = fake_update(case)
    call = 'pralo_add_tests(DIRECTORY {d} ROM "${{ROM}}" ASSEMBLER "${{ASSEMBLER}}" NAME_PREFIX {p}/ ' \
           'UPDATE_TARGET update_tests PRALO_UPDATE "${{FAKE}}"{extra})\n'
    src = project(case, call.format(d="a", p="a", extra="") + call.format(d="b", p="b", extra="") +
                  "add_subdirectory(sub)\n" + call.format(d="a", p="again", extra=" BATCH 2"))
    write(os.path.join(src, "sub", "CMakeLists.txt"), call.format(d="c", p="c", extra=""))
    files = {"a/old.asm": "OLD", "a/semi;colon.asm": "OLD", "b/old.asm": "OLD", "b/same.asm": "x",
             "sub/c/old.asm": "OLD"}

    def reset():
        for path, body in files.items():
            write(os.path.join(src, path), body + "\n")

    reset()
    build = configured(case, src, [f"-DFAKE={fake}"])
    if not build:
        return
    rc, out = run(["cmake", "--build", build, "--target", "update_tests"])
    for path in ("a/old.asm", "a/semi;colon.asm", "b/old.asm", "sub/c/old.asm"):
        line = f"{src}/{path}: updated (3 bytes on 1 lines)\n"
        if out.count(line) != 1:
            fail(case, f"{line!r} is printed {out.count(line)} times:\n{out}")
    for text in ("\n2 updated, 0 unchanged, 0 failed\n", "\n1 updated, 1 unchanged, 0 failed\n",
                 "\n1 updated, 0 unchanged, 0 failed\n"):
        if text not in out:
            fail(case, f"the shared update target did not print {text!r}:\n{out}")
    if rc != 0 or out.count(" failed\n") != 3:
        fail(case, f"the shared update target ran {out.count(' failed')} updates (status {rc}):\n{out}")
    reset()
    rc, out = run(["cmake", "--build", build, "--target", "update_tests"], env={"PRALO_UPDATE_REGEX": "^b/|^c/"})
    if (rc != 0 or f"{src}/b/old.asm: updated" not in out or f"{src}/sub/c/old.asm: updated" not in out or
            open(os.path.join(src, "a/old.asm")).read() != "OLD\n"):
        fail(case, "PRALO_UPDATE_REGEX did not pick among the calls:\n" + out)
    rc, out = run(["cmake", "--build", build, "--target", "update_tests"], env={"PRALO_UPDATE_REGEX": "^nothing$"})
    if rc == 0 or "no test name matches PRALO_UPDATE_REGEX '^nothing$'" not in out:
        fail(case, "a PRALO_UPDATE_REGEX matching nothing did not fail:\n" + out)
    # A target that is not an update target keeps its name.
    other = project(case + "/other", 'add_custom_target(update_tests)\n' + call.format(d="a", p="a", extra=""))
    passing(os.path.join(other, "a", "t.asm"))
    _, (rc, out) = configure(other, [f"-DFAKE={fake}"])
    if rc == 0 or "UPDATE_TARGET 'update_tests' is not a free target name" not in " ".join(out.split()):
        fail(case, "a custom target's name was taken for UPDATE_TARGET:\n" + out)


def case_name_clash():
    """Two calls that give one test name fail configure, and the message
    says how one call covers both folders, or, over one folder, that a
    NAME_PREFIX tells them apart; the call it names works."""
    case = "name_clash"
    call = 'pralo_add_tests(DIRECTORY {} ROM "${{ROM}}" ASSEMBLER "${{ASSEMBLER}}"{})\n'
    table = [
        ("two folders", call.format("cases/instr/a", "") + call.format("cases/b", ""),
         "an earlier call in this directory gives the test name 'x' too (for '{src}/cases/instr/a/x.asm'; "
         "this call for '{src}/cases/b/x.asm'). To cover both folders with one call, give it DIRECTORY cases "
         "(its tests are then named 'instr/a/x' and 'b/x'; LABELS_FROM_FOLDERS gives each the labels of its "
         "folders); or give one of the calls a NAME_PREFIX."),
        ("one folder twice", call.format("cases/b", "") + call.format("cases/b", " BATCH 2"),
         "an earlier call in this directory gives the test name 'x' too, for the same file "
         "'{src}/cases/b/x.asm': give one of the calls a NAME_PREFIX."),
        ("one call over both", call.format("cases", " LABELS_FROM_FOLDERS"), None),
    ]
    for label, body, message in table:
        src = project(f"{case}/{label.replace(' ', '_')}", body)
        passing(os.path.join(src, "cases/instr/a/x.asm"))
        passing(os.path.join(src, "cases/b/x.asm"))
        build, (rc, out) = configure(src)
        flat = " ".join(out.split())
        if message is None:
            tests = tests_of(build) if rc == 0 else None
            if not tests or sorted(tests) != ["b/x", "instr/a/x"] or tests["b/x"][1].get("LABELS") != ["b"]:
                fail(case, f"{label}: the tests are {tests}:\n{out}")
        elif rc == 0 or message.format(src=src) not in flat:
            fail(case, f"{label}: configure did not fail with \"{message.format(src=src)}\":\n{out}")
    # A file added after configure that gives an earlier call's name fails
    # every ctest run until it goes.
    src = project(f"{case}/later", call.format("cases/a", "") + call.format("cases/b", ""))
    passing(os.path.join(src, "cases/a/x.asm"))
    passing(os.path.join(src, "cases/b/y.asm"))
    build = configured(case, src)
    if not build:
        return
    rc, out = ctest(build)
    if rc != 0 or "out of 2" not in out:
        fail(case, "the two calls did not pass:\n" + out)
    passing(os.path.join(src, "cases/b/x.asm"))
    for _ in range(2):
        rc, out = ctest(build)
        age(os.path.join(src, "cases"))
        if rc == 0 or "two calls in one directory give the test name 'x'" not in " ".join(out.split()):
            fail(case, "a name given by two calls after configure did not fail ctest:\n" + out)
    os.remove(os.path.join(src, "cases/b/x.asm"))
    rc, out = ctest(build)
    if rc != 0 or "out of 2" not in out:
        fail(case, "the clash gone, the two calls did not pass:\n" + out)


def case_discovery_cache():
    """ctest adds the tests from the last listing while nothing below
    DIRECTORY changed; each change is seen by the next ctest run, however
    soon: a file added to a folder deep down, to an empty folder, in new
    folders; renamed, removed; a dangling link that comes to point at a
    file and goes dangling again; a folder renamed; TEST_LIST follows."""
    case = "discovery_cache"
    src = project(case, 'pralo_add_tests(DIRECTORY cases ROM "${ROM}" ASSEMBLER "${ASSEMBLER}" TEST_LIST added)\n'
                  'file(WRITE "${CMAKE_BINARY_DIR}/after.cmake" '
                  '"file(WRITE \\"${CMAKE_BINARY_DIR}/list.txt\\" \\"\\${added}\\")")\n'
                  'set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${CMAKE_BINARY_DIR}/after.cmake")\n')
    c = os.path.join(src, "cases")
    passing(os.path.join(c, "a.asm"))
    passing(os.path.join(c, "deep/er/b.asm"))
    os.makedirs(os.path.join(c, "empty"))
    write(os.path.join(c, "notes/readme.txt"), "no test\n")
    build = configured(case, src)
    if not build:
        return
    expected = ["a", "deep/er/b"]

    def check(step):
        tests = tests_of(build)
        listed = open(os.path.join(build, "list.txt")).read().split(";") if tests is not None else None
        if tests is None or sorted(tests) != sorted(expected) or sorted(listed) != sorted(expected):
            fail(case, f"{step}: ctest lists {tests and sorted(tests)} and TEST_LIST {listed}, "
                       f"expected {sorted(expected)}")
            return False
        return True

    rc, out = ctest(build)
    if rc != 0 or "out of 2" not in out:
        fail(case, "the first run did not pass:\n" + out)
    steps = [
        ("a file added deep down", lambda: passing(os.path.join(c, "deep/er/c.asm")), ["deep/er/c"], []),
        ("a file added to an empty folder", lambda: passing(os.path.join(c, "empty/d.asm")), ["empty/d"], []),
        ("a file beside a non-test", lambda: passing(os.path.join(c, "notes/n.asm")), ["notes/n"], []),
        ("a file in new folders", lambda: passing(os.path.join(c, "new/sub/e.asm")), ["new/sub/e"], []),
        ("a file renamed", lambda: os.rename(os.path.join(c, "deep/er/b.asm"), os.path.join(c, "deep/er/b2.asm")),
         ["deep/er/b2"], ["deep/er/b"]),
        ("a file removed", lambda: os.remove(os.path.join(c, "a.asm")), [], ["a"]),
        ("a dangling link", lambda: os.symlink("../../target.asm", os.path.join(c, "deep/l.asm")), [], []),
        ("its file made", lambda: passing(os.path.join(src, "target.asm")), ["deep/l"], []),
        ("its file gone", lambda: os.remove(os.path.join(src, "target.asm")), [], ["deep/l"]),
        ("a folder renamed", lambda: os.rename(os.path.join(c, "new"), os.path.join(c, "renamed")),
         ["renamed/sub/e"], ["new/sub/e"]),
        ("a test file changed", lambda: failing(os.path.join(c, "empty/d.asm")), [], []),
        ("nothing changed", lambda: None, [], []),
    ]
    listing = os.path.join(build, "pralo_add_tests", "call_1_tests.cmake")
    for step, change, added, removed in steps:
        # The listing made with nothing changed for a while is used as it
        # is; the change comes in the second it was made, or just after.
        age(c)
        ctest(build, "-N")
        made = os.stat(listing)
        ctest(build, "-N")
        again = os.stat(listing)
        if (made.st_ino, made.st_mtime_ns) != (again.st_ino, again.st_mtime_ns):
            fail(case, f"{step}: a ctest run with nothing changed made the listing again")
        change()
        expected = sorted(set(expected) - set(removed) | set(added))
        if not check(step):
            return
    rc, out = ctest(build, "--output-on-failure")
    d = f"{c}/empty/d.asm"
    if rc == 0 or f"out of {len(expected)}" not in out or mismatch(d) not in out:
        fail(case, "the last run did not run the files as they are:\n" + out)
    # Changes as soon as a run has listed the files, again and again.
    for i in range(5):
        age(c)
        ctest(build, "-N")
        passing(os.path.join(c, f"quick{i}.asm"))
        expected.append(f"quick{i}")
        if not check(f"quick {i}"):
            return
        age(c)
        ctest(build, "-N")
        os.remove(os.path.join(c, f"quick{i}.asm"))
        expected.remove(f"quick{i}")
        if not check(f"quick {i} removed"):
            return


def case_multi_config():
    """With a multi-configuration generator, ctest -C picks the runner of
    that configuration."""
    case = "multi_config"
    if not shutil.which("ninja"):
        print("skipped: no ninja for the Ninja Multi-Config generator")
        return
    src = project(case, 'pralo_add_tests(DIRECTORY cases ROM "${ROM}" ASSEMBLER "${ASSEMBLER}" '
                  'PRALO "${CMAKE_BINARY_DIR}/$<CONFIG>/pralo")\n'
                  'foreach(c Debug Release)\n'
                  '  file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/${c}")\n'
                  '  file(CREATE_LINK "${PRALO}" "${CMAKE_BINARY_DIR}/${c}/pralo" SYMBOLIC)\n'
                  'endforeach()\n')
    failing(os.path.join(src, "cases/f.asm"))
    build = configured(case, src, ["-G", "Ninja Multi-Config", f"-DPRALO={PRALO}"])
    if not build:
        return
    for config in ("Debug", "Release"):
        tests = tests_of_config(build, config)
        if not tests or f"{build}/{config}/pralo" not in tests["f"][0]:
            fail(case, f"ctest -C {config} does not run {config}/pralo: {tests}")
    rc, out = ctest(build, "-C", "Release", "--output-on-failure")
    if rc == 0 or "Expected 02, got FF" not in out:
        fail(case, "ctest -C Release did not run the test:\n" + out)


def tests_of_config(build, config):
    rc, out = run(["ctest", "--test-dir", build, "-C", config, "--show-only=json-v1"])
    if rc != 0:
        return None
    return {t["name"]: (t.get("command", []), t) for t in json.loads(out[out.index("{"):])["tests"]}


CASES = {"suite": case_suite, "sandboxes_inside": case_sandboxes_inside,
         "odd_paths": case_odd_paths, "misconfigured": case_misconfigured,
         "collisions": case_collisions, "names": case_names, "exact_values": case_exact_values,
         "stray_files": case_stray_files, "companions": case_companions, "long_names": case_long_names,
         "batch_long_line": case_batch_long_line,
         "policies": lambda: case_names("3.5"), "names_batched": case_names_batched, "timeout": case_timeout,
         "emulator": case_emulator, "lists": case_lists, "batch": case_batch,
         "batch_timeout": case_batch_timeout,
         "update": case_update, "update_hang": case_update_hang, "update_example_suite": case_update_example_suite,
         "multi_config": case_multi_config, "folder_labels": case_folder_labels,
         "shared_update": case_shared_update, "name_clash": case_name_clash,
         "discovery_cache": case_discovery_cache}

shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
PREFIX = os.path.join(WORK, "prefix")
rc, out = run(["cmake", "--install", BUILD, "--prefix", PREFIX])
if rc != 0:
    sys.exit("cmake --install failed:\n" + out)
# The lintian override belongs to the Debian package alone.
if os.path.exists(os.path.join(PREFIX, "share", "lintian")):
    sys.exit("cmake --install put share/lintian into the prefix")
PRALO = os.path.join(PREFIX, "bin", "pralo")
ROM = os.path.join(WORK, "base.sfc")
if subprocess.run([MAKE_LOROM, ROM]).returncode != 0:
    sys.exit("make_lorom failed")
for name, function in CASES.items():
    if not ONLY or name in ONLY:
        print(f"== {name}", flush=True)
        function()
if failures:
    print(f"{len(failures)} failures")
    sys.exit(1)
print("module check passed")
