"""The fleet: one target per sample machine, each in a namespace of its own
on the run's bridge, one Prometheus scraping them all, and a namespace for
the test's own clients. Used as a context manager: everything is torn down
on the way out, and by a guardian process if this one is killed."""

import math
import os
import sys
import time
from collections import namedtuple

import namespaces
import web
from prometheus import Prometheus
from targets import Target

PROMETHEUS_HOST = 2
CLIENTS_HOST = 3
FIRST_TARGET_HOST = 10

# What Prometheus kept of one target's scrapes over a window.
ScrapeRecord = namedtuple("ScrapeRecord", "scrapes failed fewest_samples")


class Programs:
    def __init__(self, host, sfpublish, samples):
        self.host = os.path.abspath(host)
        self.sfpublish = os.path.abspath(sfpublish)
        self.samples = os.path.abspath(samples)

    def sample_names(self):
        return sorted(name for name in os.listdir(self.samples)
                      if os.path.isdir(os.path.join(self.samples, name, "sys")))


class Fleet:
    def __init__(self, programs, samples=None):
        self.programs = programs
        self.samples = samples or programs.sample_names()
        self.names = namespaces.RunNames(os.getpid())
        self.targets = []
        self.prometheus = None
        self.expected = {}  # instance -> {(source, index, sensor): temperature}

    def __enter__(self):
        namespaces.sweep_abandoned_runs()
        self._guardian = namespaces.start_guardian(self.names.pid)
        try:
            self._start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *_):
        self.close()

    def _start(self):
        os.makedirs(self.names.scratch, exist_ok=True)
        network = namespaces.Network(self.names)
        self.clients = network.add_member("clients", CLIENTS_HOST)
        for number, sample in enumerate(self.samples):
            host_number = FIRST_TARGET_HOST + number
            namespace = network.add_member(f"target{number}", host_number)
            self.targets.append(Target(self.programs, sample, namespace, self.names.address(host_number),
                                       self.names.scratch))
        for target in self.targets:
            if not web.wait_until(target.record_published, 15):
                raise RuntimeError(f"{target.sample}: no SpeedFan record published\n{target.log_tail()}")
            self.expected[target.instance] = target.reference_series()
            target.start_host()
        for target in self.targets:
            self.wait_serving(target)
        self.prometheus = Prometheus(network.add_member("prometheus", PROMETHEUS_HOST),
                                     self.names.address(PROMETHEUS_HOST), self.targets, self.names.scratch,
                                     self.clients)
        if not web.wait_until(self.prometheus.ready, 30):
            raise RuntimeError("Prometheus did not get ready\n" + self.prometheus_log())
        log(f"fleet {self.names.pid}: {len(self.targets)} targets on {self.names.subnet}.0/24")

    def wait_serving(self, target):
        if not web.wait_until(lambda: target.serving(self.clients), 20):
            raise RuntimeError(f"{target.sample}: kelvix-host does not serve on {target.instance}\n"
                               f"{target.log_tail()}")
        if not target.host_is_kelvix_host():
            raise RuntimeError(f"{target.sample}: process {target.host.pid} is not kelvix-host")

    def scrape_complete(self, target):
        """Prometheus's latest scrape of `target` was up and stored every
        series: every temperature kelvix-host --json reads, and every sample
        of the exposition."""
        instance = f'instance="{target.instance}"'
        up = self.prometheus.by_instance(f"up{{{instance}}}")
        if up.get(target.instance) != 1:
            return False
        temperatures = self.prometheus.query(f"kelvix_temperature_celsius{{{instance}}}")
        # Prometheus keeps no empty label: a sensor outside the reading has no index.
        scraped = {(s["metric"]["source"], s["metric"].get("index", ""), s["metric"]["sensor"]): float(s["value"][1])
                   for s in temperatures}
        if scraped != self.expected[target.instance]:
            return False
        stored = self.prometheus.by_instance(f'count({{__name__=~"kelvix_.+",{instance}}}) by (instance)')
        samples = self.prometheus.by_instance(f"scrape_samples_scraped{{{instance}}}")
        return stored.get(target.instance) == samples.get(target.instance)

    def wait_fully_scraped(self, seconds=30):
        """Every target up, with every series; the names of those that are not."""
        missing = [t for t in self.targets if not web.wait_until(lambda t=t: self.scrape_complete(t), seconds)]
        return [t.sample for t in missing]

    def scrapes_since(self, started):
        """instance -> ScrapeRecord of the scrapes since `started` (Unix time)."""
        now = time.time()
        window = f'{{job="kelvix"}}[{math.ceil(now - started) + 1}s]'
        scrapes = self.prometheus.by_instance(f"count_over_time(up{window})", at=now)
        up = self.prometheus.by_instance(f"sum_over_time(up{window})", at=now)
        fewest = self.prometheus.by_instance(f"min_over_time(scrape_samples_scraped{window})", at=now)
        return {instance: ScrapeRecord(int(count), int(count - up.get(instance, 0)), fewest.get(instance))
                for instance, count in scrapes.items()}

    def prometheus_log(self):
        with open(self.prometheus.log_path, errors="replace") as out:
            return out.read()[-3000:]

    def close(self):
        for target in self.targets:
            target.stop()
        if self.prometheus:
            self.prometheus.stop()
        namespaces.tear_down(self.names.pid)
        left = namespaces.run_namespaces(self.names.pid)
        if left:
            raise RuntimeError(f"namespaces left behind: {left}")
        os.close(self._guardian)


def log(text):
    print(text, file=sys.stderr, flush=True)
