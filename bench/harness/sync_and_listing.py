"""Sync wall time against curl, and `ls -l` of a playlist folder against bindfs.

Sync method. The emulator serves a playlist of 20 WAV tracks of 20.02 MiB each on loopback
(HTTPS, the same server for both sides). One drive service runs against it (started and
mounted before any timing). A round of the drive: the download command for the playlist
with count 20 is written to its standard input, and the time runs until all 20 cache files
have their full size (the sizes the media host announces; the folder is polled every 5 ms).
Then the count 0 command removes the playlist and its files again for the next round. A
round of the peer: one `curl --parallel --parallel-max 2` fetching the same 20 media
addresses with the same cookie into a fresh folder on the same disk, timed as a process.
The drive's figure includes its track-list fetch and naming; curl gets the addresses ready.
Drive and curl take turns, the first of each round alternating. The emulator's audio files
are made by a warm-up fetch before the rounds, so no side pays for their encoding.

Listing method. The same drive keeps a second playlist of 100 short tracks (synced before
the timing). `ls -l` of its folder is timed as a process, cold and warm: cold after 1.1 s
of waiting, longer than the drive's attribute and entry cache of 1 s (bindfs uses the same
1 s), so every name and attribute is asked again; warm right after, inside that second. The
peer is `bindfs` over a folder of 100 hard links to the same cache files under the same
names. Both listings must show 100 files.
"""
import os
import shutil
import subprocess
import time

from . import dataset, processes
from .measure import Row, Samples


def sync_sizes(emulator, folder):
    """Fetches the 20 tracks once with curl: warms the emulator's audio and learns sizes."""
    curl_fetch(emulator, folder)
    return {t: os.path.getsize(os.path.join(folder, t)) for t in sync_track_ids()}


def sync_track_ids():
    return [f"s{n:03d}" for n in range(20)]


def curl_fetch(emulator, folder):
    token, uid, _ = dataset.USERS["bench"]
    args = ["curl", "--silent", "--no-progress-meter", "--fail",
            "--parallel", "--parallel-max", "2",
            "--cacert", emulator.ca_file, "--cookie", f"token={token}",
            "--resolve", f"n3.zornet.localhost:{emulator.port}:127.0.0.1"]
    for tid in sync_track_ids():
        args += ["-o", os.path.join(folder, tid), emulator.media_url(tid, 3, uid, "wav")]
    started = time.monotonic()
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.monotonic() - started


def wait_for_sync(drive, playlist, count, timeout=300):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        line = drive.read_line(timeout=1)
        if line and f'"playlist":"{playlist}"' in line and f'"done":{count},' in line:
            return
    raise RuntimeError(f"{playlist} did not sync:\n" + drive.log()[-3000:])


def drive_sync_round(drive, sizes):
    paths = {os.path.join(drive.storage, t): s for t, s in sizes.items()}
    started = time.monotonic()
    drive.send({"download": dataset.SYNC_PLAYLIST, "count": 20})

    def complete():
        for p, size in paths.items():
            try:
                if os.path.getsize(p) != size:
                    return False
            except OSError:
                return False
        return True

    if not processes.wait_until(complete, 300):
        raise RuntimeError("the drive did not bring the playlist:\n" + drive.log()[-3000:])
    elapsed = time.monotonic() - started
    drive.send({"download": dataset.SYNC_PLAYLIST, "count": 0})
    if not processes.wait_until(lambda: not any(os.path.exists(p) for p in paths), 60):
        raise RuntimeError("the drive did not remove the playlist")
    time.sleep(0.5)  # let the removal's last lines and the run's end settle
    return elapsed


def time_ls(folder):
    started = time.monotonic()
    out = subprocess.run(["ls", "-l", folder], capture_output=True, text=True, check=True).stdout
    elapsed = time.monotonic() - started
    files = [line for line in out.splitlines() if line.startswith("-")]
    if len(files) != 100:
        raise RuntimeError(f"ls -l {folder} shows {len(files)} files, not 100")
    return elapsed * 1000


def listing(ctx, table, drive):
    drive.send({"download": dataset.LIST_PLAYLIST, "count": 100})
    wait_for_sync(drive, dataset.LIST_PLAYLIST, 100)
    folder = next(os.path.join(drive.mount, n) for n in sorted(os.listdir(drive.mount))
                  if "Listing hundred" in n)
    peer_source = processes.temp_dir("listing")
    try:
        track_ids = [f"l{n:03d}" for n in range(100)]
        for name, tid in zip(sorted(os.listdir(folder)), track_ids):
            os.link(os.path.join(drive.storage, tid), os.path.join(peer_source, name))
        with processes.Bindfs(peer_source) as bind:
            subjects = {"drive": folder, "bindfs": bind.mount}
            cold = {k: Samples("ms") for k in subjects}
            warm = {k: Samples("ms") for k in subjects}
            for r in range(ctx.runs):
                for name in (list(subjects) if r % 2 == 0 else list(subjects)[::-1]):
                    time.sleep(1.1)
                    cold[name].add(time_ls(subjects[name]))
                    warm[name].add(time_ls(subjects[name]))
        table.add(Row("ls -l of 100 tracks, cold", cold["drive"], "bindfs, 100 files",
                      cold["bindfs"]))
        table.add(Row("ls -l of 100 tracks, warm", warm["drive"], "bindfs, 100 files",
                      warm["bindfs"]))
    finally:
        shutil.rmtree(peer_source, ignore_errors=True)


def sync(ctx, table, emulator, drive, sizes):
    ours, peer = Samples("s"), Samples("s")
    for r in range(ctx.runs):
        for side in (("drive", "curl") if r % 2 == 0 else ("curl", "drive")):
            if side == "drive":
                ours.add(drive_sync_round(drive, sizes))
            else:
                folder = processes.temp_dir("curl")
                try:
                    peer.add(curl_fetch(emulator, folder))
                finally:
                    shutil.rmtree(folder, ignore_errors=True)
    total = sum(sizes.values()) / 2**20
    table.add(Row(f"sync 20 tracks × 20 MiB ({total:.0f} MiB) from the emulator", ours,
                  "curl --parallel --parallel-max 2", peer, goal="≤ 1.1×"))


def run(ctx, table):
    with processes.Emulator(ctx.bin("zornet-emulator"), os.path.join(ctx.work, "emulator"),
                            dataset.data_set()) as emulator:
        warm = processes.temp_dir("warm")
        try:
            sizes = sync_sizes(emulator, warm)
        finally:
            shutil.rmtree(warm, ignore_errors=True)
        token = dataset.USERS["bench"][0]
        with processes.Drive(ctx.bin("zorn_drive"), token, emulator.env()) as drive:
            drive.start()
            drive.wait_mounted()
            sync(ctx, table, emulator, drive, sizes)
            listing(ctx, table, drive)
