"""A real Prometheus in a namespace of its own, scraping every target each
second, and its query API."""

import json
import os
import shutil
import subprocess
import urllib.parse

import web

PORT = 9090


def configuration(targets):
    lines = ["global:", "  scrape_interval: 1s", "  scrape_timeout: 1s", "  evaluation_interval: 1s",
             "scrape_configs:", "  - job_name: kelvix", "    static_configs:"]
    for target in targets:
        lines += [f"      - targets: ['{target.instance}']", f"        labels: {{sample: '{target.sample}'}}"]
    return "\n".join(lines) + "\n"


class Prometheus:
    def __init__(self, namespace, address, targets, folder, client_namespace):
        self.address = address
        self.client_namespace = client_namespace
        program = shutil.which("prometheus")
        if not program:
            raise RuntimeError("prometheus is not installed (tools/install-deps.sh installs it)")
        config = os.path.join(folder, "prometheus.yml")
        with open(config, "w") as out:
            out.write(configuration(targets))
        self.log_path = os.path.join(folder, "prometheus.log")
        self.log = open(self.log_path, "ab")
        self.process = subprocess.Popen(
            ["ip", "netns", "exec", namespace, program, f"--config.file={config}",
             f"--storage.tsdb.path={os.path.join(folder, 'tsdb')}", f"--web.listen-address={address}:{PORT}",
             "--log.level=warn"],
            stdout=self.log, stderr=self.log, stdin=subprocess.DEVNULL)

    def ready(self):
        return web.get(self.client_namespace, self.address, PORT, "/-/ready", timeout=2).status == 200

    def query(self, expression, at=None):
        """The result vector of an instant query, as {instance: value}."""
        parameters = {"query": expression}
        if at is not None:
            parameters["time"] = f"{at:.3f}"
        answer = web.get(self.client_namespace, self.address, PORT,
                         "/api/v1/query?" + urllib.parse.urlencode(parameters), timeout=5)
        parsed = json.loads(answer.text())
        if parsed.get("status") != "success":
            raise RuntimeError(f"query {expression}: {parsed}")
        return parsed["data"]["result"]

    def by_instance(self, expression, at=None):
        return {one["metric"].get("instance"): float(one["value"][1]) for one in self.query(expression, at)}

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=10)
        self.log.close()
