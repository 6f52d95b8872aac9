"""Start-up of the drive with a 1,000-playlist catalogue, and the front end's memory.

Start-up method. The emulator lists 1,000 playlists for the user. Each round starts
zorn_drive in a fresh home (no state file, nothing kept) and times from just before the
process is spawned until its mount shows in /proc/self/mountinfo (polled every millisecond).
In between the service opens its log, checks the version and token, fetches and decodes the
catalogue, cleans the cache and mounts. The peer is the emulator's own answer to the same two
requests (settings and version check, then the catalogue), fetched by one curl process over
one connection, timed the same way as a process.

Idle-write method. zorn_drive starts for the bench user (two playlists in the catalogue,
none kept) with its product timers and mounts; once its first state file is written it is
left alone for 60 s. The figure is the growth of `wchar` in /proc/<pid>/io over those 60 s:
every byte the service handed to write(2) (state file, log) while nothing happened. There is
no peer: an idle service should write nothing.

Front-end memory method. zorn_bench_frontend_memory (the front end's own widgets, offscreen
platform, a stored session) shows the playlists screen of a user with 500 playlists; its
peak resident size (VmHWM) is taken once every row is there and two more seconds have passed.
Beside it: the size of the playlist list the service sent for that screen. Each sample is a
fresh process in a fresh working folder; the drive service it starts goes with it.
"""
import json
import os
import shutil
import subprocess
import time

from . import dataset, processes
from .measure import Row, Samples


def curl_startup_requests(emulator, token):
    api = emulator.api_host
    args = ["curl", "--silent", "--show-error", "--fail", "--cacert", emulator.ca_file,
            "-o", "/dev/null", f"{api}/api2/zorn_drive_win?token={token}&version=3",
            "-o", "/dev/null", f"{api}/api2/playlists/?token={token}"]
    started = time.monotonic()
    subprocess.run(args, check=True)
    return time.monotonic() - started


def startup(ctx, table, emulator):
    token = dataset.USERS["startup"][0]
    ours, peer = Samples("ms"), Samples("ms")
    for r in range(ctx.runs):
        for side in (("drive", "curl") if r % 2 == 0 else ("curl", "drive")):
            if side == "drive":
                with processes.Drive(ctx.bin("zorn_drive"), token, emulator.env()) as drive:
                    started = drive.start()
                    drive.wait_mounted(interval=0.001)
                    ours.add((time.monotonic() - started) * 1000)
            else:
                peer.add(curl_startup_requests(emulator, token) * 1000)
    fetched = emulator.control("/_control/requests?path=/api2/playlists/")
    if len(fetched) < 2 * ctx.runs:
        raise RuntimeError("the drive mounted without fetching the catalogue")
    table.add(Row("start-up to a mounted drive, 1,000-playlist catalogue", ours,
                  "emulator's answer to the same 2 requests (curl)", peer, goal="≤ 1.3×"))


def written_bytes(pid):
    """The bytes the process has passed to write(2) so far (/proc/<pid>/io, wchar)."""
    with open(f"/proc/{pid}/io") as f:
        for line in f:
            key, _, value = line.partition(":")
            if key == "wchar":
                return int(value)
    raise RuntimeError(f"no wchar in /proc/{pid}/io")


def idle_writes(ctx, table, emulator, seconds=60):
    token = dataset.USERS["bench"][0]
    written = Samples("KiB")
    for _ in range(ctx.runs):
        with processes.Drive(ctx.bin("zorn_drive"), token, emulator.env()) as drive:
            drive.start()
            drive.wait_mounted()
            state = os.path.join(drive.storage, "playlists.json")
            if not processes.wait_until(lambda: os.path.exists(state), 30, 0.1):
                raise RuntimeError("the drive wrote no state file:\n" + drive.log()[-3000:])
            before = written_bytes(drive.proc.pid)
            time.sleep(seconds)
            written.add((written_bytes(drive.proc.pid) - before) / 1024)
    table.add(Row(f"bytes written by the service in {seconds} s idle (/proc/<pid>/io)", written,
                  show_ratio=False))


def catalogue_bytes(emulator, login):
    token = dataset.USERS[login][0]
    out = subprocess.run(
        ["curl", "--silent", "--fail", "--cacert", emulator.ca_file, "-F", f"token={token}",
         f"{emulator.api_host}/api2/playlists/index?urlname={login}"],
        capture_output=True, check=True).stdout
    if len(json.loads(out).get("playlists", [])) != 500:
        raise RuntimeError("the front end's user does not have 500 playlists")
    return len(out)


def frontend_memory(ctx, table, emulator):
    helper = ctx.bin("zorn_bench_frontend_memory")
    if not os.path.exists(helper):
        table.note("Front-end memory not measured: the build has no front end.")
        return
    token = dataset.USERS["frontend"][0]
    peak = Samples("MiB")
    for _ in range(ctx.runs):
        home = processes.temp_dir("frontend")
        mount = os.path.join(home, "drive")
        os.makedirs(mount)
        env = {**os.environ, **emulator.env(), "HOME": home, "QT_QPA_PLATFORM": "offscreen",
               "XDG_CONFIG_HOME": os.path.join(home, "config"),
               "XDG_CACHE_HOME": os.path.join(home, "cache"),
               "DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/zorn-bench-bus",
               "ZORN_DRIVE_MOUNT": mount}
        os.makedirs(env["XDG_CACHE_HOME"])
        try:
            out = subprocess.run([helper, "500", token, "frontend"], cwd=home, env=env,
                                 capture_output=True, text=True, timeout=120)
            if out.returncode != 0:
                raise RuntimeError("front-end memory helper failed:\n" + out.stderr[-3000:])
            result = json.loads(out.stdout.strip().splitlines()[-1])
            peak.add(result["vm_hwm_kib"] / 1024)
        finally:
            processes.wait_until(lambda: not processes.is_mounted(mount), 10, 0.05)
            processes.unmount(mount)
            shutil.rmtree(home, ignore_errors=True)
    size = catalogue_bytes(emulator, "frontend")
    table.add(Row("zornet peak RSS showing 500 playlists (offscreen)", peak,
                  "playlist list it holds", Samples("MiB", [size / 2**20]),
                  show_ratio=False))


def run(ctx, table, parts=(startup, idle_writes, frontend_memory)):
    with processes.Emulator(ctx.bin("zornet-emulator"), os.path.join(ctx.work, "emulator"),
                            dataset.data_set()) as emulator:
        for part in parts:
            part(ctx, table, emulator)


def run_startup_only(ctx, table):
    """The start-up row alone: a round of it takes seconds, not the idle part's minutes."""
    run(ctx, table, parts=(startup,))
