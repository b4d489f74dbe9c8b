"""HTTP from inside a namespace of the fleet, with every wait bounded."""

import gzip
import http.client
import time

from namespaces import socket_in


class NamespacedConnection(http.client.HTTPConnection):
    """An HTTP/1.1 connection (kept alive, as a browser keeps it) whose
    socket belongs to `namespace`."""

    def __init__(self, namespace, host, port, timeout):
        super().__init__(host, port, timeout=timeout)
        self.namespace = namespace

    def connect(self):
        self.sock = socket_in(self.namespace)
        self.sock.settimeout(self.timeout)
        self.sock.connect((self.host, self.port))


class Answer:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers
        self.body = body

    def text(self):
        if self.headers.get("Content-Encoding", "") == "gzip":
            return gzip.decompress(self.body).decode()
        return self.body.decode()


def ask(connection, path, headers=None):
    connection.request("GET", path, headers=headers or {})
    response = connection.getresponse()
    body = response.read()
    return Answer(response.status, {k: v for k, v in response.getheaders()}, body)


def get(namespace, host, port, path, timeout=3, headers=None):
    """One request on a connection of its own, closed after the answer."""
    connection = NamespacedConnection(namespace, host, port, timeout)
    try:
        return ask(connection, path, dict(headers or {}, Connection="close"))
    finally:
        connection.close()


def wait_until(what, seconds, interval=0.2):
    """Calls `what` until it returns something true, for at most `seconds`;
    returns its last result."""
    deadline = time.monotonic() + seconds
    while True:
        try:
            result = what()
        except (OSError, http.client.HTTPException, ValueError):
            result = None
        if result or time.monotonic() >= deadline:
            return result
        time.sleep(interval)
