#!/usr/bin/env python3
"""pralo-suite's HTML page in a real browser: a small suite (a patch moved
by one byte, bytes not written, an err test whose second message is
missing, a pass) is run with --html, the page is loaded by headless
chromium, and what it renders is checked: the DOM as the browser built it,
and a screenshot kept beside the build for whoever looks at a CI run.

    browser_check.py PRALO_SUITE PRALO VELK MAKE_LOROM WORK SCREENSHOT

chromium is found as $PRALO_CHROMIUM, or chromium (chromium-browser) on the
PATH; without one the check is skipped (exit status 77) with the reason."""
import os
import re
import shutil
import subprocess
import sys
import urllib.parse

SKIP = 77


def main():
    suite, pralo, velk, make_lorom, work, screenshot = sys.argv[1:7]
    browser = os.environ.get("PRALO_CHROMIUM") or shutil.which("chromium") or shutil.which(
        "chromium-browser")
    if not browser:
        print("SKIP: no chromium found (Debian: apt-get install chromium; or set PRALO_CHROMIUM)")
        return SKIP
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "bin"))
    shutil.copy(velk, os.path.join(work, "bin", "velk"))
    subprocess.run([make_lorom, os.path.join(work, "base.sfc")], check=True)
    patch = "A9 01 8D 00 21 A9 02 8D 01 21 A9 03 8D 02 21 60 EA EA 22 33 44 55 66 77"
    tests = {
        "shift.asm": f";@+ 20000 {patch}\nat 20001 {patch}\n",
        "not written.asm": ";@+ 00000 A9 01 8D 00 21 60\n; the assembler writes nothing\n",
        "err.asm": ';@+ err "undefined label" "line 2"\n'
                   "eprint temp/a.azm:1: error: undefined label 'foo'\\nsecond line\\n\n",
        "pass.asm": ";@+ 00000 A9 01\nat 0 A9 01\n",
        "ça déborde €.asm": ";@+ 00000 A9 02\nat 0 A9 01\n",
    }
    for name, text in tests.items():
        os.makedirs(os.path.join(work, "tests"), exist_ok=True)
        with open(os.path.join(work, "tests", name), "w", encoding="utf-8") as f:
            f.write(text)
    run = subprocess.run([suite, "--rom", "base.sfc", "--assembler", "bin/velk", "--pralo", pralo,
                          "--html", "page.html", "tests"], cwd=work, capture_output=True)
    if run.returncode != 1:
        print("pralo-suite exited with", run.returncode, run.stderr.decode())
        return 1
    page = "file://" + os.path.join(work, "page.html")
    flags = ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
             "--disable-component-update", "--disable-sync"]
    if os.geteuid() == 0:
        flags.append("--no-sandbox")  # chromium refuses to run as root with its sandbox

    def browse(*more):
        profile = os.path.join(work, "profile-%d" % len(os.listdir(work)))
        return subprocess.run([browser] + flags + ["--user-data-dir=" + profile] + list(more) +
                              [page], capture_output=True, timeout=120)

    dom = browse("--dump-dom").stdout.decode("utf-8", "replace")
    expected = [
        '<td id="passed">1</td>', '<td id="failed">4</td>', '<td id="timed-out">0</td>',
        '<section class="failure" id="tests/shift.asm">',
        '<section class="failure" id="tests/not written.asm">',
        '<a href="#tests/not%20written.asm">tests/not written.asm</a>',
        "from 20001 to 20018 the output is the expected moved by +1 byte",
        "00000-00005 $00:8000-$00:8005, 6 bytes, not written? (they hold the base ROM's own)",
        '<b class="n">0F</b>?',
        '"line 2": not found',
        "Mismatch at 20000: Expected A9, got 83",
        '<section class="failure" id="tests/ça déborde €.asm">',
        ">tests/ça déborde €.asm</a>",
    ]
    missing = [e for e in expected if e not in dom]
    # Each link leads to its failure: its fragment, decoded as a browser
    # decodes it (percent-escapes as UTF-8), is a section's id.
    ids = set(re.findall(r'<section class="failure" id="([^"]*)"', dom))
    for href in re.findall(r'<a href="#([^"]*)"', dom):
        if urllib.parse.unquote(href.replace("&amp;", "&")) not in ids:
            missing.append("(a section for the link #%s)" % href)
    if 'id="tests/pass.asm"' in dom:
        missing.append("(a section for the passing test)")
    if missing:
        print("the page as chromium rendered it lacks:\n  " + "\n  ".join(missing))
        print(dom)
        return 1
    if os.path.exists(screenshot):
        os.remove(screenshot)
    browse("--screenshot=" + screenshot, "--window-size=1280,2400")
    if not os.path.exists(screenshot) or os.path.getsize(screenshot) < 10000:
        print("no screenshot at", screenshot)
        return 1
    print("the page rendered as expected; screenshot:", screenshot)
    return 0


if __name__ == "__main__":
    sys.exit(main())
