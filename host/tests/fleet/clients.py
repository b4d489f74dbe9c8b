"""What a target's visitors do: open live pages that keep their connection
and ask for readings and history each second, and short connections that
ask for a gzipped exposition once and leave."""

import http.client
import json
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import web

# A request that waits longer than this counts as unanswered.
ANSWER_WAIT_SECONDS = 5
# Errors of a kept-alive connection that the server closed between two
# requests: a browser asks again on a new connection, and so does a page.
_CLOSED_BETWEEN_REQUESTS = (http.client.RemoteDisconnected, ConnectionResetError, BrokenPipeError)


class LivePage(threading.Thread):
    """One open live page: /readings.json then /history.json every second on
    one kept-alive connection, until `stop` is set."""

    def __init__(self, namespace, address, port, stop, opens_after=0.0):
        super().__init__(daemon=True)
        self.opens_after = opens_after
        self.connection = web.NamespacedConnection(namespace, address, port, ANSWER_WAIT_SECONDS)
        self.stop = stop
        self.answers = {"/readings.json": 0, "/history.json": 0}
        self.failures = []
        self.connections = 0

    def _ask(self, path):
        fresh = self.connection.sock is None
        try:
            if fresh:
                self.connections += 1
            return web.ask(self.connection, path)
        except _CLOSED_BETWEEN_REQUESTS:
            self.connection.close()
            if fresh:
                raise
            self.connections += 1
            return web.ask(self.connection, path)

    def run(self):
        self.stop.wait(self.opens_after)
        while not self.stop.is_set():
            started = time.monotonic()
            for path in self.answers:
                try:
                    answer = self._ask(path)
                    if answer.status == 200 and isinstance(json.loads(answer.text()), list):
                        self.answers[path] += 1
                    else:
                        self.failures.append(f"{path}: status {answer.status}")
                except (OSError, http.client.HTTPException, ValueError) as error:
                    self.failures.append(f"{path}: {type(error).__name__} {error}")
                    self.connection.close()
            self.stop.wait(max(0.0, 1.0 - (time.monotonic() - started)))
        self.connection.close()


def open_live_pages(count, namespace, address, port, over_seconds=1.0):
    """`count` pages, opened one after another over `over_seconds` as people
    open them: pages opened together would also leave their connections
    together, and free the server at once."""
    stop = threading.Event()
    pages = [LivePage(namespace, address, port, stop, over_seconds * n / count) for n in range(count)]
    for page in pages:
        page.start()
    return pages, stop


def close_live_pages(pages, stop):
    stop.set()
    for page in pages:
        page.join(ANSWER_WAIT_SECONDS * 3 + 5)
    return [page for page in pages if page.is_alive()]


def gzipped_exposition(namespace, address, port):
    """One new connection asking /metrics with Accept-Encoding: gzip; the
    number of samples it answered with."""
    answer = web.get(namespace, address, port, "/metrics", timeout=ANSWER_WAIT_SECONDS,
                     headers={"Accept-Encoding": "gzip"})
    if answer.status != 200:
        raise RuntimeError(f"/metrics answered {answer.status}")
    return sum(1 for line in answer.text().splitlines() if line and not line.startswith("#"))


def short_connections(count, at_once, namespace, address, port, pause=0.0):
    """`count` short connections, `at_once` open together, `pause` seconds
    between each group; the list of what went wrong."""
    failures = []
    with ThreadPoolExecutor(max_workers=at_once) as pool:
        for start in range(0, count, at_once):
            group = [pool.submit(gzipped_exposition, namespace, address, port)
                     for _ in range(min(at_once, count - start))]
            for future in group:
                try:
                    if future.result(timeout=ANSWER_WAIT_SECONDS * 2) <= 0:
                        failures.append("an empty exposition")
                except Exception as error:  # every kind of failure is reported, not raised
                    failures.append(f"{type(error).__name__} {error}")
            if pause:
                time.sleep(pause)
    return failures
