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

Broken-transfer method. In the same rounds, a third turn syncs the playlist again while the
emulator cuts every track's first transfer after half its bytes (a rule per track:
`drop_after_bytes` = half the size, `times` 1). The drive continues at once with a ranged
request (a try that received bytes waits out no back-off). Figures: the bytes the media
host sent over the playlist's size (from the emulator's request log: half a track for each
cut request, the rest of the track from the asked offset for a ranged one, a whole track
otherwise), and the time against the clean sync of the same rounds.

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
    return dataset.SYNC_TRACK_IDS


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


def request_seq(emulator):
    log = emulator.control("/_control/requests")
    return max((r["seq"] for r in log), default=0)


def range_start(request):
    for name, value in request.get("headers", []):
        if name.lower() == "range" and value.startswith("bytes=") and value.endswith("-"):
            return int(value[len("bytes="):-1])
    return None


def cut_sync_round(emulator, drive, sizes):
    """A sync whose every first transfer breaks at half the track: time and bytes sent."""
    after = request_seq(emulator)
    for tid, size in sizes.items():
        emulator.control("/_control/rules", {"path": f"/download/{tid}",
                                             "drop_after_bytes": size // 2, "times": 1})
    elapsed = drive_sync_round(drive, sizes)
    sent, cut = 0, set()
    for r in emulator.control(f"/_control/requests?after={after}"):
        tid = r["path"].rsplit("/", 1)[-1]
        if not r["path"].startswith("/download/") or tid not in sizes:
            continue
        start = range_start(r)
        if tid not in cut:
            cut.add(tid)  # the first request of each track is the one the rule cuts
            sent += min(sizes[tid], sizes[tid] // 2 + (start or 0)) - (start or 0)
        else:
            sent += sizes[tid] - (start or 0)
    emulator.control("/_control/rules", method="DELETE")
    return elapsed, sent


def time_ls(folder):
    started = time.monotonic()
    out = subprocess.run(["ls", "-l", folder], capture_output=True, text=True, check=True).stdout
    elapsed = time.monotonic() - started
    # The drive's folder also lists its playlist file.
    files = [line for line in out.splitlines()
             if line.startswith("-") and not line.endswith(".m3u8")]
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
        tracks = sorted(n for n in os.listdir(folder) if not n.endswith(".m3u8"))
        for name, tid in zip(tracks, track_ids):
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
    broken, sent, total_bytes = Samples("s"), Samples("MiB"), Samples("MiB")
    for r in range(ctx.runs):
        sides = ("drive", "curl", "cut") if r % 2 == 0 else ("cut", "curl", "drive")
        for side in sides:
            if side == "cut":
                elapsed, nbytes = cut_sync_round(emulator, drive, sizes)
                broken.add(elapsed)
                sent.add(nbytes / 2**20)
                total_bytes.add(sum(sizes.values()) / 2**20)
            elif side == "drive":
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
    table.add(Row("sync 20 × 20 MiB, every transfer cut once at 50 %", broken,
                  "clean sync of the same rounds", ours, goal="≤ 1.3×"))
    table.add(Row("  of which bytes sent by the media host", sent, "the playlist's size",
                  total_bytes, goal="≤ 1.05×"))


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
