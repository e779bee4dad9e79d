"""Builds varnelo-service, runs the whole-program fault and load tests
against it and writes docs/reliability.md: one table of what was tried and
what held, made from the findings the tests note and the outcome of each test.

    python3 tests/e2e/reliability_report.py [--build-dir build] [--output FILE]

Exits with the test run's status. VARNELO_SOAK_SECONDS lengthens the soak.
"""

import argparse
import json
import os
import platform
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ElementTree
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]
GROUPS = ["Load", "Crash", "Store faults", "Bad input", "Environment", "Leaks"]


def run_tests(binary, findings, junit):
    env = dict(os.environ, VARNELO_SERVICE=str(binary), VARNELO_RELIABILITY_FINDINGS=str(findings))
    tests = sorted(str(path.relative_to(ROOT)) for path in HERE.glob("test_reliability_*.py"))
    command = [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "--junitxml", str(junit)] + tests
    started = time.monotonic()
    status = subprocess.run(command, cwd=ROOT, env=env).returncode
    return status, time.monotonic() - started


def outcomes(junit):
    """nodeid -> ("passed" | "failed" | "known fault" | "skipped", message)."""
    results = {}
    for case in ElementTree.parse(junit).iter("testcase"):
        nodeid = case.get("classname").replace(".", "/") + ".py::" + case.get("name")
        outcome, message = "passed", ""
        for child in case:
            if child.tag in ("failure", "error"):
                outcome, message = "failed", child.get("message", "")
            elif child.tag == "skipped":
                known = child.get("type") == "pytest.xfail"
                outcome, message = ("known fault" if known else "skipped"), child.get("message", "")
        results[nodeid] = (outcome, message)
    return results


def rows(findings, results):
    """One row per test function, its parametrized cases folded in."""
    table = {}
    for finding in findings:
        function = finding["test"].split("[")[0]
        row = table.setdefault(function, {"group": finding["group"], "tried": finding["tried"],
                                          "held": finding["held"], "cases": [], "measured": [],
                                          "outcomes": [], "answered_ok": 0, "lost": 0})
        if finding["case"]:
            row["cases"].append(finding["case"])
        if finding["measured"]:
            prefix = finding["case"] + ": " if finding["case"] else ""
            row["measured"].append(prefix + finding["measured"])
        row["outcomes"].append(results.get(finding["test"], ("failed", "no outcome reported")))
        row["answered_ok"] += finding["answered_ok"]
        row["lost"] += finding["lost"]
    return sorted(table.values(), key=lambda row: GROUPS.index(row["group"]))


def counted(outcomes):
    """E.g. "16 held, 1 known fault"."""
    counts = {}
    for outcome, _ in outcomes:
        counts[outcome] = counts.get(outcome, 0) + 1
    words = {"passed": ("held", "held"), "known fault": ("known fault", "known faults"),
             "failed": ("FAILED", "FAILED"), "skipped": ("skipped", "skipped")}
    return ", ".join("%d %s" % (counts[outcome], one if counts[outcome] == 1 else many)
                     for outcome, (one, many) in words.items() if outcome in counts)


def outcome_text(outcomes):
    if all(outcome == "passed" for outcome, _ in outcomes):
        return "held" if len(outcomes) == 1 else "held (%d of %d)" % (len(outcomes), len(outcomes))
    return counted(outcomes)


def cell(text):
    return text.replace("|", "\\|").replace("\n", " ")


def build(build_dir):
    """Builds varnelo-service in `build_dir` (configured first if it is new) and returns its path."""
    if not (build_dir / "CMakeCache.txt").exists():
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build_dir), "-G", "Ninja",
                        "-DCMAKE_BUILD_TYPE=RelWithDebInfo"], check=True)
    subprocess.run(["cmake", "--build", str(build_dir), "--target", "varnelo-service"], check=True)
    return build_dir / "src" / "varnelo-service"


def source_version():
    """The commit the sources are at, marked when they have changes beyond it."""
    def git(*arguments):
        return subprocess.run(["git", *arguments], cwd=ROOT, capture_output=True, text=True).stdout.strip()
    commit = git("rev-parse", "--short", "HEAD") or "unknown"
    return commit + (" with uncommitted changes" if git("status", "--porcelain", "--", "src", "tests") else "")


def render(binary, status, seconds, table, results):
    answered_ok = sum(row["answered_ok"] for row in table)
    lost = sum(row["lost"] for row in table)
    lines = [
        "# Reliability",
        "",
        "What the whole-program fault and load tests (`tests/e2e/test_reliability_*.py`) tried against the real",
        "`varnelo-service` (its executable, real sockets on loopback, real files) and what held. Produced by",
        "`tests/e2e/reliability_report.py` from one run; the outcome of each row is the outcome of its tests.",
        "",
        "Reproduce (from the repository root):",
        "",
        "```sh",
        "python3 tests/e2e/reliability_report.py",
        "```",
        "",
        "It builds `varnelo-service` in `build/` first. `--build-dir DIR` tests the build in DIR as it is",
        "configured (for instance with `-DVARNELO_SANITIZE=ON`); `VARNELO_SOAK_SECONDS=600` makes the soak ten",
        "minutes long.",
        "",
        "This run: %s, %s, %d cores; sources at %s, `%s`; %d tests in %d s (%s); pytest exit status %d."
        % (time.strftime("%Y-%m-%d"), platform.platform(terse=True), os.cpu_count(), source_version(),
           os.path.relpath(binary, ROOT), len(results), seconds, counted(results.values()), status),
        "",
        "| Group | What was tried | What held | Outcome | Answered \"ok\" | Lost |",
        "|---|---|---|---|---:|---:|",
    ]
    for row in table:
        tried = row["tried"] + (": " + "; ".join(row["cases"]) if row["cases"] else "")
        held = row["held"] + (" (" + "; ".join(row["measured"]) + ")" if row["measured"] else "")
        lines.append("| %s | %s | %s | %s | %d | %d |" % (row["group"], cell(tried), cell(held),
                                                          outcome_text(row["outcomes"]), row["answered_ok"],
                                                          row["lost"]))
    lines.append("| **All** | | | | **%d** | **%d** |" % (answered_ok, lost))
    known = sorted({message for row in table for outcome, message in row["outcomes"] if outcome == "known fault"})
    if known:
        lines += ["", "Known faults, each shown by a test marked as an expected failure until it is fixed:", ""]
        lines += ["- " + message.removeprefix("reason: ") for message in known]
    failed = sorted(nodeid for nodeid, (outcome, _) in results.items() if outcome == "failed")
    if failed:
        lines += ["", "Failed in this run:", ""] + ["- `%s`" % nodeid for nodeid in failed]
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", default=str(ROOT / "build"))
    parser.add_argument("--output", default=str(ROOT / "docs" / "reliability.md"))
    arguments = parser.parse_args()
    binary = build(Path(arguments.build_dir).resolve())
    with tempfile.TemporaryDirectory(prefix="varnelo-reliability-") as scratch:
        findings_path, junit = Path(scratch) / "findings.jsonl", Path(scratch) / "junit.xml"
        status, seconds = run_tests(binary, findings_path, junit)
        results = outcomes(junit)
        findings = [json.loads(line) for line in findings_path.read_text().splitlines()] \
            if findings_path.exists() else []
    report = render(binary, status, seconds, rows(findings, results), results)
    Path(arguments.output).write_text(report)
    print("wrote %s" % arguments.output)
    return status


if __name__ == "__main__":
    sys.exit(main())
