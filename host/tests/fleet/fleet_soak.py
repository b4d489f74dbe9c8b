#!/usr/bin/env python3
"""The fleet of the fleet tests, left running: Prometheus scrapes every target
each second and each target gets a new gzip connection each second. Prints
each target's resident memory at the start (after a warm-up) and at the end,
a line a minute in between, and whether any scrape failed.

  fleet_soak.py --host KELVIX_HOST --sfpublish KELVIX_SFPUBLISH --samples DIR
                [--minutes N] [--live-pages N]

Exits 0 when no scrape and no connection failed, 1 otherwise, 77 when this
machine cannot make network namespaces.
"""

import argparse
import os
import signal
import sys
import time
from concurrent.futures import ThreadPoolExecutor

# No __pycache__ in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import clients  # noqa: E402
from fleet import Fleet, Programs  # noqa: E402
from fleet_test import SKIPPED, why_not_runnable  # noqa: E402
from targets import PORT  # noqa: E402


def say(text):
    print(text, flush=True)


def memory_line(fleet, label):
    return f"{label:>8}  " + "  ".join(f"{t.sample} {t.resident_kib()} KiB" for t in fleet.targets)


def one_connection_each(fleet, pool):
    """A new gzip connection to every target; how many failed."""
    asked = [pool.submit(clients.gzipped_exposition, fleet.clients, t.address, PORT) for t in fleet.targets]
    failed = 0
    for future in asked:
        try:
            future.result(timeout=clients.ANSWER_WAIT_SECONDS * 2)
        except Exception:  # counted, not raised: the soak goes on
            failed += 1
    return failed


def soak(fleet, minutes, live_pages):
    missing = fleet.wait_fully_scraped()
    if missing:
        say(f"not fully scraped to begin with: {missing}")
        return 1
    for target in fleet.targets:
        failures = clients.short_connections(60, 16, fleet.clients, target.address, PORT, pause=0.2)
        if failures:
            say(f"warm-up of {target.sample}: {failures[:3]}")
            return 1
    pages = []
    if live_pages:
        pages, stop = clients.open_live_pages(live_pages, fleet.clients, fleet.targets[0].address, PORT)
    time.sleep(5)
    start_kib = {t.instance: t.resident_kib() for t in fleet.targets}
    started = time.time()
    say(memory_line(fleet, "start"))
    failed_connections = 0
    connections = 0
    end = time.monotonic() + minutes * 60
    next_line = time.monotonic() + 60
    with ThreadPoolExecutor(max_workers=len(fleet.targets)) as pool:
        while time.monotonic() < end:
            second = time.monotonic()
            failed_connections += one_connection_each(fleet, pool)
            connections += len(fleet.targets)
            if time.monotonic() >= next_line:
                say(memory_line(fleet, f"{(time.time() - started) / 60:.0f} min"))
                next_line += 60
            time.sleep(max(0.0, 1.0 - (time.monotonic() - second)))
    if pages:
        clients.close_live_pages(pages, stop)
    say(memory_line(fleet, "end"))
    record = fleet.scrapes_since(started)
    failed_scrapes = 0
    say(f"over {(time.time() - started) / 60:.1f} min:")
    for target in fleet.targets:
        kept = record[target.instance]
        end_kib = target.resident_kib()
        failed_scrapes += kept.failed
        say(f"  {target.sample:14} VmRSS {start_kib[target.instance]} -> {end_kib} KiB "
            f"({end_kib - start_kib[target.instance]:+d}), {kept.scrapes} scrapes, {kept.failed} failed, "
            f"fewest samples in one {kept.fewest_samples:.0f}")
    page_failures = sum(len(p.failures) for p in pages)
    say(f"  {connections} gzip connections, {failed_connections} failed"
        + (f"; {len(pages)} live pages, {page_failures} unanswered requests" if pages else ""))
    say("no scrape failed" if failed_scrapes == 0 else f"{failed_scrapes} scrapes FAILED")
    return 0 if failed_scrapes == 0 and failed_connections == 0 and page_failures == 0 else 1


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--host", required=True)
    parser.add_argument("--sfpublish", required=True)
    parser.add_argument("--samples", required=True)
    parser.add_argument("--minutes", type=float, default=60)
    parser.add_argument("--live-pages", type=int, default=0, help="live pages kept open on the first target")
    arguments = parser.parse_args()
    reason = why_not_runnable()
    if reason:
        say(f"SKIPPED: {reason}")
        return SKIPPED
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    with Fleet(Programs(arguments.host, arguments.sfpublish, arguments.samples)) as fleet:
        return soak(fleet, arguments.minutes, arguments.live_pages)


if __name__ == "__main__":
    sys.exit(main())
