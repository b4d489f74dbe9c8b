"""Network namespaces of one fleet run, and their removal.

Every name of a run carries the PID of the process that made it, so two runs
on one machine never meet. The bridge lives in a namespace of its own and
each veth is created straight between two of the run's namespaces: nothing
of a run is ever in the machine's own namespace, and removing the run's
namespaces removes every link with them.
"""

import ctypes
import glob
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time

CLONE_NEWNET = 0x40000000
NAMESPACE_PREFIX = "kelvix-fleet-"
_libc = ctypes.CDLL("libc.so.6", use_errno=True)


def run_ip(*arguments, check=True):
    result = subprocess.run(["ip", *arguments], capture_output=True, text=True, timeout=20)
    if check and result.returncode != 0:
        raise RuntimeError(f"ip {' '.join(arguments)}: {result.stderr.strip()}")
    return result


class RunNames:
    """Names and addresses of the run of process `pid`."""

    def __init__(self, pid):
        self.pid = pid
        # 10.A.B.0/24 from the PID: its own range per run (the namespaces
        # keep runs apart anyway; distinct ranges keep their logs apart).
        self.subnet = f"10.{(pid >> 8) & 0xFF}.{pid & 0xFF}"
        self.bridge = f"kxf{pid}br"
        self.scratch = os.path.join(tempfile.gettempdir(), f"{NAMESPACE_PREFIX}{pid}")

    def namespace(self, role):
        return f"{NAMESPACE_PREFIX}{self.pid}-{role}"

    def address(self, host_number):
        return f"{self.subnet}.{host_number}"

    def switch_port(self, host_number):
        return f"kxf{self.pid}p{host_number}"

    def member_link(self):
        return f"kxf{self.pid}m"


def run_namespaces(pid):
    listed = run_ip("netns", "list", check=False).stdout
    names = [line.split()[0] for line in listed.splitlines() if line.strip()]
    return [name for name in names if name.startswith(f"{NAMESPACE_PREFIX}{pid}-")]


def _alive(pid):
    return os.path.exists(f"/proc/{pid}")


def tear_down(pid):
    """Kills whatever runs in the run's namespaces, then removes them and its
    scratch folder. Safe to call again and from another process."""
    namespaces = run_namespaces(pid)
    processes = set()
    for name in namespaces:
        found = run_ip("netns", "pids", name, check=False).stdout.split()
        processes.update(int(p) for p in found if p.isdigit())
    for process in processes:
        try:
            os.kill(process, signal.SIGKILL)
        except ProcessLookupError:
            pass
    deadline = time.monotonic() + 10
    while any(_alive(p) for p in processes) and time.monotonic() < deadline:
        time.sleep(0.05)
    for name in namespaces:
        run_ip("netns", "del", name, check=False)
    shutil.rmtree(RunNames(pid).scratch, ignore_errors=True)


def sweep_abandoned_runs():
    """Removes what runs whose process is gone left behind (a guardian that
    was itself killed)."""
    listed = run_ip("netns", "list", check=False).stdout
    owners = set(re.findall(rf"^{NAMESPACE_PREFIX}(\d+)-", listed, re.MULTILINE))
    for folder in glob.glob(os.path.join(tempfile.gettempdir(), f"{NAMESPACE_PREFIX}*")):
        match = re.search(rf"{NAMESPACE_PREFIX}(\d+)$", folder)
        if match:
            owners.add(match.group(1))
    for owner in owners:
        if not _alive(int(owner)):
            tear_down(int(owner))


def start_guardian(pid):
    """Forks a process outside this one's tree that tears the run down once
    this process is gone, however it went: ctest's timeout kills a test and
    its children with SIGKILL, which no handler sees. Returns the pipe end
    whose closing (at this process's death) wakes it."""
    wake_read, wake_write = os.pipe()
    child = os.fork()
    if child == 0:
        try:
            os.setsid()
            if os.fork() != 0:
                os._exit(0)
            # Holds none of the test's pipes, or ctest would wait for it.
            null = os.open(os.devnull, os.O_RDWR)
            for fd in (0, 1, 2):
                os.dup2(null, fd)
            os.closerange(3, wake_read)
            os.closerange(wake_read + 1, 65536)
            for caught in (signal.SIGINT, signal.SIGHUP, signal.SIGTERM):
                signal.signal(caught, signal.SIG_IGN)
            while os.read(wake_read, 1):
                pass
            tear_down(pid)
        finally:
            os._exit(0)
    os.close(wake_read)
    os.waitpid(child, 0)
    return wake_write


def setns(path):
    with open(path) as handle:
        if _libc.setns(handle.fileno(), CLONE_NEWNET) != 0:
            error = ctypes.get_errno()
            raise OSError(error, f"setns {path}: {os.strerror(error)}")


def socket_in(namespace):
    """A TCP socket of `namespace`: a socket keeps the namespace it was made
    in, so only its making switches (this thread only) and switches back."""
    with open("/proc/thread-self/ns/net") as back:
        setns(f"/run/netns/{namespace}")
        try:
            return socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        finally:
            if _libc.setns(back.fileno(), CLONE_NEWNET) != 0:
                os._exit(70)  # a thread stuck in the wrong namespace would mislead every later check


class Network:
    """The run's bridge and the namespaces on it, each with one address."""

    def __init__(self, names):
        self.names = names
        self.switch = names.namespace("switch")
        run_ip("netns", "add", self.switch)
        run_ip("-n", self.switch, "link", "add", names.bridge, "type", "bridge")
        run_ip("-n", self.switch, "link", "set", names.bridge, "up")

    def add_member(self, role, host_number):
        """A namespace of its own, cabled to the bridge; returns its name."""
        namespace = self.names.namespace(role)
        port = self.names.switch_port(host_number)
        link = self.names.member_link()
        run_ip("netns", "add", namespace)
        run_ip("link", "add", link, "netns", namespace, "type", "veth", "peer", "name", port, "netns", self.switch)
        run_ip("-n", self.switch, "link", "set", port, "master", self.names.bridge, "up")
        run_ip("-n", namespace, "address", "add", f"{self.names.address(host_number)}/24", "dev", link)
        run_ip("-n", namespace, "link", "set", link, "up")
        run_ip("-n", namespace, "link", "set", "lo", "up")
        return namespace
