#!/usr/bin/env python3
"""kelvix-host --serve deployed like an exporter: a fleet of targets, each in
a network namespace of its own reading another sample machine, scraped over
a bridge by a real Prometheus.

  fleet_test.py --host KELVIX_HOST --sfpublish KELVIX_SFPUBLISH --samples DIR CASE...

CASE is one of: every_series, restarted_target, live_pages, memory. The
cases run in the order given on one fleet (setting one up takes seconds);
each starts from a fully scraped fleet, and one that restarts a target
belongs last. Exits 0 when every case holds, 1 when one does not, 77
(skipped) when this machine cannot make network namespaces (not root, no
`ip netns`).
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import time

# No __pycache__ in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import clients  # noqa: E402
import web  # noqa: E402
from fleet import Fleet, Programs, log  # noqa: E402
from targets import PORT  # noqa: E402

SKIPPED = 77


class CaseFailed(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise CaseFailed(message)


def full_count(fleet, target):
    """How many samples a complete scrape of `target` holds."""
    return fleet.prometheus.by_instance(f'scrape_samples_scraped{{instance="{target.instance}"}}')[target.instance]


def stayed_complete(fleet, targets, counts, started):
    """No failed or partial scrape of `targets` since `started`."""
    record = fleet.scrapes_since(started)
    for target in targets:
        kept = record.get(target.instance)
        expect(kept and kept.scrapes > 0, f"{target.sample}: no scrape kept since the start: {record}")
        expect(kept.failed == 0, f"{target.sample}: {kept.failed} of {kept.scrapes} scrapes failed")
        expect(kept.fewest_samples == counts[target.instance],
               f"{target.sample}: a scrape of {kept.fewest_samples} samples, not {counts[target.instance]}")


def case_every_series(fleet):
    """Every target up, and Prometheus holds each one's every series."""
    missing = fleet.wait_fully_scraped()
    expect(not missing, f"not up with every series: {missing}")
    temperatures = fleet.prometheus.by_instance('count(kelvix_temperature_celsius) by (instance)')
    for target in fleet.targets:
        expected = len(fleet.expected[target.instance])
        expect(expected > 0, f"{target.sample}: kelvix-host --json reads no sensor")
        expect(temperatures.get(target.instance) == expected,
               f"{target.sample}: {temperatures.get(target.instance)} temperature series, --json reads {expected}")
        log(f"  {target.sample}: {expected} temperature series, {full_count(fleet, target):.0f} samples a scrape")


def case_restarted_target(fleet):
    """One target stopped, killed and started again on its address: its up
    goes to 0 and back to 1; the others stay complete throughout."""
    expect(not fleet.wait_fully_scraped(), "the fleet is not fully scraped to begin with")
    victim, others = fleet.targets[1], [t for n, t in enumerate(fleet.targets) if n != 1]
    counts = {t.instance: full_count(fleet, t) for t in fleet.targets}
    victim_up = f'up{{instance="{victim.instance}"}}'
    started = time.time()

    victim.signal_host(signal.SIGSTOP)
    expect(web.wait_until(lambda: fleet.prometheus.by_instance(victim_up).get(victim.instance) == 0, 20),
           f"{victim.sample}: up stays 1 while kelvix-host is stopped")
    victim.signal_host(signal.SIGKILL)
    victim.host.wait(timeout=10)
    victim.start_host()
    fleet.wait_serving(victim)
    expect(web.wait_until(lambda: fleet.scrape_complete(victim), 20),
           f"{victim.sample}: not back up with every series after its restart")
    kept = fleet.scrapes_since(started)[victim.instance]
    expect(kept.failed > 0, f"{victim.sample}: no failed scrape kept for the stop: {kept}")
    stayed_complete(fleet, others, counts, started)


def case_live_pages(fleet, pages=40, seconds=22):
    """40 open live pages against one target: its scrapes stay up and every
    page gets its answers. Long enough for Prometheus to need a new
    connection while the pages are open: servers close a kept-alive one
    after some requests (kelvix-host after 20)."""
    expect(not fleet.wait_fully_scraped(), "the fleet is not fully scraped to begin with")
    target = fleet.targets[0]
    counts = {t.instance: full_count(fleet, t) for t in fleet.targets}
    started = time.time()
    open_pages, stop = clients.open_live_pages(pages, fleet.clients, target.address, PORT)
    time.sleep(seconds)
    hung = clients.close_live_pages(open_pages, stop)
    expect(not hung, f"{len(hung)} pages still waiting for an answer")
    answers = sum(sum(p.answers.values()) for p in open_pages)
    log(f"  {pages} pages: {answers} answers on {sum(p.connections for p in open_pages)} connections")
    # Both halves are checked before either fails the case: which of them
    # broke tells a starved scrape from a starved page.
    problems = []
    unanswered = [p for p in open_pages if p.failures or min(p.answers.values()) == 0]
    if unanswered:
        problems.append(f"{len(unanswered)} of {pages} pages went unanswered, e.g. {unanswered[0].answers} "
                        f"{unanswered[0].failures[:2]}")
    try:
        stayed_complete(fleet, fleet.targets, counts, started)
    except CaseFailed as failure:
        problems.append(str(failure))
    expect(not problems, "; ".join(problems))


# A target's resident memory may move by this much over the stretch. glibc
# keeps freed memory in its arenas rather than giving it back, RSS moves in
# pages, one zlib deflate state alone is about 256 KiB, and the page's
# history grows by some KiB a round for its first 600 rounds (tens of KiB
# over the stretch). A leak of one deflate state per connection, or of 2 KiB
# per connection over the stretch's 300, is beyond it.
RESIDENT_BOUND_KIB = 512


def case_memory(fleet, warm_up=60, stretch=300, at_once=16):
    """A target's resident memory stays flat over scraping and a few hundred
    new gzip connections, once warm."""
    expect(not fleet.wait_fully_scraped(), "the fleet is not fully scraped to begin with")
    target = fleet.targets[min(2, len(fleet.targets) - 1)]
    failures = clients.short_connections(warm_up, at_once, fleet.clients, target.address, PORT, pause=0.2)
    expect(not failures, f"warm-up: {failures[:3]}")
    time.sleep(2)
    before = target.resident_kib()
    started = time.time()
    highest = before
    failures = []
    for start in range(0, stretch, at_once * 4):
        failures += clients.short_connections(min(at_once * 4, stretch - start), at_once, fleet.clients,
                                              target.address, PORT, pause=0.5)
        highest = max(highest, target.resident_kib())
    time.sleep(2)
    after = target.resident_kib()
    log(f"  {target.sample}: VmRSS {before} KiB before, {after} KiB after {stretch} connections "
        f"({after - before:+d} KiB, highest {highest} KiB, {time.time() - started:.0f} s)")
    expect(not failures, f"{len(failures)} of {stretch} connections failed: {failures[:3]}")
    expect(after - before <= RESIDENT_BOUND_KIB,
           f"{target.sample}: VmRSS grew {after - before} KiB over {stretch} connections (bound {RESIDENT_BOUND_KIB})")
    stayed_complete(fleet, fleet.targets, {t.instance: full_count(fleet, t) for t in fleet.targets}, started)


CASES = {"every_series": case_every_series, "restarted_target": case_restarted_target,
         "live_pages": case_live_pages, "memory": case_memory}


def why_not_runnable():
    if os.geteuid() != 0:
        return "not root: the fleet needs network namespaces (ip netns), which need root"
    for program in ("ip", "nsenter", "unshare"):
        if not shutil.which(program):
            return f"no {program} on PATH"
    probe = f"kelvix-fleet-{os.getpid()}-probe"
    made = subprocess.run(["ip", "netns", "add", probe], capture_output=True, text=True, timeout=20)
    if made.returncode != 0:
        return f"ip netns is not available here: {made.stderr.strip()}"
    subprocess.run(["ip", "netns", "del", probe], capture_output=True, timeout=20)
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--host", required=True)
    parser.add_argument("--sfpublish", required=True)
    parser.add_argument("--samples", required=True)
    parser.add_argument("cases", nargs="+", choices=sorted(CASES), metavar="CASE")
    arguments = parser.parse_args()
    reason = why_not_runnable()
    if reason:
        print(f"SKIPPED: {reason}", flush=True)
        return SKIPPED
    # ctest's Ctrl-C and a plain kill end the run through its clean-up.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    failed = []
    with Fleet(Programs(arguments.host, arguments.sfpublish, arguments.samples)) as fleet:
        for case in arguments.cases:
            started = time.monotonic()
            try:
                CASES[case](fleet)
            except CaseFailed as failure:
                log(f"FAILED {case}: {failure}")
                failed.append(case)
                continue
            log(f"passed {case} in {time.monotonic() - started:.1f} s")
        if failed:
            for target in fleet.targets:
                log(f"--- {target.sample} ({target.instance}), last lines:\n{target.log_tail(5)}")
            log(f"--- Prometheus, last lines:\n{fleet.prometheus_log()[-1500:]}")
    if failed:
        log(f"failed: {' '.join(failed)}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
