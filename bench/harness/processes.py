"""The programs the benchmarks run: the emulator, the drive service and bindfs mounts.

Every one of them is owned by a context manager that stops it and removes its mount and
temporary folder on every way out, so a failed benchmark leaves nothing mounted.
"""
import json
import os
import queue
import shutil
import signal
import ssl
import subprocess
import tempfile
import threading
import time
import urllib.request


def temp_dir(prefix):
    return tempfile.mkdtemp(prefix=f"zorn-bench-{prefix}-")


def is_mounted(path):
    path = os.path.realpath(path)
    with open("/proc/self/mountinfo") as f:
        for line in f:
            if line.split()[4] == path:
                return True
    return False


def wait_until(check, timeout, interval=0.005):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if check():
            return True
        time.sleep(interval)
    return check()


def unmount(path):
    if is_mounted(path):
        subprocess.run(["fusermount3", "-u", "-z", path], capture_output=True)
    if is_mounted(path):
        subprocess.run(["umount", "-l", path], capture_output=True)


def peak_rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise RuntimeError("no VmHWM")


class Emulator:
    """zornet-emulator on a free loopback port with the given data set."""

    def __init__(self, binary, state_dir, data_set):
        self.binary = binary
        self.state_dir = state_dir
        self.data_set = data_set
        self.proc = None

    def __enter__(self):
        os.makedirs(self.state_dir, exist_ok=True)
        data_path = os.path.join(self.state_dir, "bench-data.json")
        with open(data_path, "w") as f:
            json.dump(self.data_set, f, ensure_ascii=False)
        self.proc = subprocess.Popen(
            [self.binary, "--listen", "127.0.0.1:0", "--state-dir", self.state_dir,
             "--data", data_path],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.proc.stdout.readline()
        if not line:
            raise RuntimeError("the emulator did not start")
        self.ready = json.loads(line)
        self.port = self.ready["port"]
        self.api_host = self.ready["api_host"]
        self.ca_file = self.ready["ca_file"]
        self.site_domain = self.ready["site_domain"]
        self.tls = ssl.create_default_context(cafile=self.ca_file)
        return self

    def __exit__(self, *exc):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def env(self):
        """The variables that point a drive service or a front end at this emulator."""
        return {
            "ZORN_API_HOST": self.api_host,
            "ZORN_WEB_HOST": self.ready["web_host"],
            "ZORN_SITE_DOMAIN": self.site_domain,
            "ZORN_SITE_ADDRESS": self.ready["site_address"],
            "ZORN_CA_FILE": self.ca_file,
        }

    def control(self, path, body=None, method=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.api_host + path, data=data, method=method)
        if data is not None:
            req.add_header("Content-Type", "application/json")
        with urllib.request.urlopen(req, context=self.tls, timeout=60) as r:
            return json.loads(r.read() or b"null")

    def media_url(self, track_id, server, uid, fmt):
        return (f"https://n{server}.{self.site_domain}/download/{track_id}"
                f"?user={uid}&format={fmt}&country-code=RU")


class Drive:
    """zorn_drive in a home of its own (temporary HOME, cache folder and mount point).

    `prepare(storage_dir)` may fill the storage folder before the start.
    """

    def __init__(self, binary, token, env, prepare=None, timing=None):
        self.binary = binary
        self.token = token
        self.extra_env = env
        self.prepare = prepare
        self.timing = timing
        self.proc = None

    def __enter__(self):
        self.home = temp_dir("drive")
        self.storage = os.path.join(self.home, ".cache", "ZornDrive")
        self.mount = os.path.join(self.home, "drive")
        os.makedirs(self.storage)
        os.makedirs(self.mount)
        if self.prepare:
            self.prepare(self.storage)
        return self

    def start(self):
        """Starts the program; returns the monotonic time of the start."""
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.home,
               "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
               "ZORN_DRIVE_MOUNT": self.mount, **self.extra_env}
        if self.timing:
            env["ZORN_DRIVE_TEST_TIMING"] = self.timing
        started = time.monotonic()
        self.proc = subprocess.Popen([self.binary, "-token", self.token], env=env,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True, bufsize=1)
        # Progress lines are drained at once: a full pipe would stall the service.
        self.lines = queue.Queue()
        threading.Thread(target=self._drain, args=(self.proc.stdout, self.lines),
                         daemon=True).start()
        return started

    @staticmethod
    def _drain(stream, lines):
        for line in stream:
            lines.put(line)

    def wait_mounted(self, timeout=60, interval=0.005):
        if not wait_until(lambda: is_mounted(self.mount) or self.proc.poll() is not None,
                          timeout, interval) or not is_mounted(self.mount):
            raise RuntimeError("the drive did not mount:\n" + self.log()[-3000:])

    def send(self, command):
        self.proc.stdin.write(json.dumps(command) + "\n")
        self.proc.stdin.flush()

    def read_line(self, timeout):
        try:
            return self.lines.get(timeout=timeout)
        except queue.Empty:
            return None

    def log(self):
        try:
            with open(os.path.join(self.storage, "drive.log"), errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def interrupt(self):
        """SIGINT: the service writes its state file and ends."""
        self.proc.send_signal(signal.SIGINT)
        self.proc.wait(30)

    def stop(self):
        if self.proc and self.proc.poll() is None:
            try:
                self.proc.stdin.close()  # the input ends: the service ends and unmounts
                self.proc.wait(20)
            except (OSError, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.wait()
        self.proc = None
        unmount(self.mount)

    def __exit__(self, *exc):
        self.stop()
        shutil.rmtree(self.home, ignore_errors=True)


class Bindfs:
    """`bindfs` of `source` on a temporary mount point, with the given extra options."""

    def __init__(self, source, options=()):
        self.source = source
        self.options = list(options)

    def __enter__(self):
        self.mount = temp_dir("bindfs")
        subprocess.run(["bindfs", *self.options, self.source, self.mount], check=True)
        if not wait_until(lambda: is_mounted(self.mount), 10):
            raise RuntimeError("bindfs did not mount")
        return self

    def __exit__(self, *exc):
        unmount(self.mount)
        wait_until(lambda: not is_mounted(self.mount), 10)
        os.rmdir(self.mount)
