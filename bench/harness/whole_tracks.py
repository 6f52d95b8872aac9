"""Reads of tracks that are still downloading: the first bytes of a fresh pick, a read that
follows its transfer, and the bytes the media host sends when players read tails.

Every figure comes from one drive service against the emulator on loopback (HTTPS), started
and mounted before any timing, with the emulator's audio made by a warm-up fetch first, so no
side pays for its encoding. Drive and peer take turns, the first of each round alternating.

First bytes. The emulator holds every download to 10 MB/s per connection (a rule on
/download/*). A round of the drive: the download command for a playlist of 100 tracks of
10 s WAV (1.7 MiB each) is written to the service's standard input, then the time runs until
256 KiB of the playlist's last track were read through the mount (the folder is polled every
millisecond until it lists the playlist; the read itself is one open and read() calls). The
drive's figure thus holds the track-list fetch, the naming and the read's own fetch. The
count 0 command then removes the playlist for the next round. The peer: `curl` fetching the
same 256 KiB ("bytes=0-262143") of the same track over a fresh HTTPS connection, timed as a
process.

Read along. Under the same rule, the download command for the 20 MiB tracks' playlist with
count 1; as soon as the folder lists its first track, the track is read whole through the
mount in 1 MiB reads while the run's transfer fetches it. Figure: bytes over the time from
the open to the end of the file. The peer: `curl` fetching the whole track under the same
rule, size over its time as a process: the link's rate.

Tails. Without a rule, the download command for the 20 × 20 MiB playlist; as soon as the
folder lists the 20 tracks, 20 readers at once each read the last 128 KiB of one track (as a
player reading tags at the end of a file does); the round ends when every track is whole (its
full size, and no record of pieces beside it). Figure: the body bytes the media host handed to
its connections for the playlist's tracks in the round (the emulator's count, so bytes a
stopped transfer left in flight count too), against the playlist's size.
"""
import os
import shutil
import subprocess
import threading
import time

from . import dataset, processes
from .measure import Row, Samples

LINK_RATE = 10_000_000  # bytes per second, per connection
FIRST_BYTES = 256 * 1024
TAIL_BYTES = 128 * 1024


def folder_of(drive, words):
    for name in os.listdir(drive.mount):
        if words in name:
            return os.path.join(drive.mount, name)
    return None


def numbered_tracks(folder):
    """The folder's track files by their number; the playlist file is left out."""
    tracks = {}
    for name in os.listdir(folder):
        number = name.split(".", 1)[0]
        if number.isdigit() and not name.endswith(".m3u8"):
            tracks[int(number)] = os.path.join(folder, name)
    return tracks


def wait_for_tracks(drive, words, count, timeout=60):
    """The paths of the kept playlist named with `words`, in list order, once it lists
    `count` tracks."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        folder = folder_of(drive, words)
        if folder:
            tracks = numbered_tracks(folder)
            if len(tracks) >= count:
                return [tracks[n] for n in sorted(tracks)]
        time.sleep(0.001)
    raise RuntimeError(f"{words!r} did not list {count} tracks:\n" + drive.log()[-3000:])


def read_range(path, offset, length, block):
    got = 0
    with open(path, "rb", buffering=0) as f:
        f.seek(offset)
        while got < length:
            chunk = f.read(min(block, length - got))
            if not chunk:
                break
            got += len(chunk)
    if got != length:
        raise RuntimeError(f"{path}: read {got} of {length} bytes")
    return got


def forget(drive, playlist, track_ids):
    drive.send({"download": playlist, "count": 0})
    paths = [os.path.join(drive.storage, t) for t in track_ids]
    if not processes.wait_until(lambda: not any(os.path.exists(p) for p in paths), 60):
        raise RuntimeError(f"the drive did not remove {playlist}")
    time.sleep(0.5)  # the removal's last lines and the run's end settle


def curl(emulator, track_id, out, byte_range=None):
    token, uid, _ = dataset.USERS["bench"]
    args = ["curl", "--silent", "--no-progress-meter", "--fail", "--cacert", emulator.ca_file,
            "--cookie", f"token={token}",
            "--resolve", f"n3.zornet.localhost:{emulator.port}:127.0.0.1", "-o", out]
    if byte_range:
        args += ["--range", byte_range]
    args.append(emulator.media_url(track_id, 3, uid, "wav"))
    started = time.monotonic()
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.monotonic() - started


def hold_link(emulator):
    emulator.control("/_control/rules", {"path": "/download/*", "bytes_per_second": LINK_RATE})


def first_bytes(ctx, table, emulator, drive, scratch):
    last = dataset.READ_TRACK_IDS[-1]
    ours, peer = Samples("ms"), Samples("ms")
    hold_link(emulator)
    try:
        for r in range(ctx.runs):
            for side in (("drive", "curl") if r % 2 == 0 else ("curl", "drive")):
                if side == "drive":
                    started = time.monotonic()
                    drive.send({"download": dataset.READ_PLAYLIST, "count": 100})
                    path = wait_for_tracks(drive, "Read hundred", 100)[-1]
                    read_range(path, 0, FIRST_BYTES, FIRST_BYTES)
                    ours.add((time.monotonic() - started) * 1000)
                    forget(drive, dataset.READ_PLAYLIST, dataset.READ_TRACK_IDS)
                else:
                    out = os.path.join(scratch, "first")
                    peer.add(curl(emulator, last, out, f"0-{FIRST_BYTES - 1}") * 1000)
                    if os.path.getsize(out) != FIRST_BYTES:
                        raise RuntimeError("curl did not fetch the asked range")
    finally:
        emulator.control("/_control/rules", method="DELETE")
    table.add(Row("first 256 KiB of the last of 100 tracks right after the pick, 10 MB/s link",
                  ours, "curl, the same range over a fresh connection", peer, goal="≤ 1.5×"))


def read_along(ctx, table, emulator, drive, scratch, sizes):
    first = dataset.SYNC_TRACK_IDS[0]
    size = sizes[first]
    ours = Samples("MB/s", higher_is_better=True)
    peer = Samples("MB/s", higher_is_better=True)
    hold_link(emulator)
    try:
        for r in range(ctx.runs):
            for side in (("drive", "curl") if r % 2 == 0 else ("curl", "drive")):
                if side == "drive":
                    drive.send({"download": dataset.SYNC_PLAYLIST, "count": 1})
                    path = wait_for_tracks(drive, "Sync twenty", 1)[0]
                    started = time.monotonic()
                    read_range(path, 0, size, 2**20)
                    ours.add(size / (time.monotonic() - started) / 1e6)
                    forget(drive, dataset.SYNC_PLAYLIST, [first])
                else:
                    out = os.path.join(scratch, "along")
                    peer.add(size / curl(emulator, first, out) / 1e6)
    finally:
        emulator.control("/_control/rules", method="DELETE")
    table.add(Row(f"a {size / 2**20:.0f} MiB track read in 1 MiB reads while it downloads, "
                  "10 MB/s link", ours, "curl, the whole track on the same link", peer,
                  goal="≥ 0.95×"))


def media_sent(emulator, track_ids):
    sent = emulator.control("/_control/sent")
    return sum(sent.get(f"/download/{tid}", 0) for tid in track_ids)


def whole(path, size):
    return (os.path.exists(path) and os.path.getsize(path) == size
            and not os.path.exists(path + ".pieces"))


def tails_round(emulator, drive, sizes):
    before = media_sent(emulator, sizes)
    paths = {os.path.join(drive.storage, t): s for t, s in sizes.items()}
    drive.send({"download": dataset.SYNC_PLAYLIST, "count": 20})
    failures = []

    def read_tail(path, size):
        try:
            read_range(path, size - TAIL_BYTES, TAIL_BYTES, TAIL_BYTES)
        except (OSError, RuntimeError) as e:
            failures.append(str(e))

    listed = wait_for_tracks(drive, "Sync twenty", len(dataset.SYNC_TRACK_IDS))
    readers = [threading.Thread(target=read_tail, args=(path, sizes[tid]))
               for path, tid in zip(listed, dataset.SYNC_TRACK_IDS)]
    for reader in readers:
        reader.start()
    for reader in readers:
        reader.join(300)
    if failures:
        raise RuntimeError("tail reads failed: " + "; ".join(failures[:3]))
    if not processes.wait_until(lambda: all(whole(p, s) for p, s in paths.items()), 300):
        raise RuntimeError("the drive did not bring the playlist:\n" + drive.log()[-3000:])
    sent = media_sent(emulator, sizes) - before
    forget(drive, dataset.SYNC_PLAYLIST, list(sizes))
    return sent


def tails(ctx, table, emulator, drive, sizes):
    sent, total = Samples("MiB"), Samples("MiB")
    for _ in range(ctx.runs):
        sent.add(tails_round(emulator, drive, sizes) / 2**20)
        total.add(sum(sizes.values()) / 2**20)
    table.add(Row("bytes the media host sent for 20 × 20 MiB while 20 tails were read", sent,
                  "the playlist's size", total, goal="≤ 1.05×"))


def warm(emulator, scratch, track_ids):
    """Fetches the tracks once: the emulator makes their audio, curl learns their sizes."""
    sizes = {}
    for tid in track_ids:
        out = os.path.join(scratch, tid)
        curl(emulator, tid, out)
        sizes[tid] = os.path.getsize(out)
        os.unlink(out)
    return sizes


def run(ctx, table):
    with processes.Emulator(ctx.bin("zornet-emulator"), os.path.join(ctx.work, "emulator"),
                            dataset.data_set()) as emulator:
        scratch = processes.temp_dir("whole")
        try:
            sizes = warm(emulator, scratch, dataset.SYNC_TRACK_IDS)
            warm(emulator, scratch, dataset.READ_TRACK_IDS)
            token = dataset.USERS["bench"][0]
            with processes.Drive(ctx.bin("zorn_drive"), token, emulator.env()) as drive:
                drive.start()
                drive.wait_mounted()
                first_bytes(ctx, table, emulator, drive, scratch)
                read_along(ctx, table, emulator, drive, scratch, sizes)
                tails(ctx, table, emulator, drive, sizes)
        finally:
            shutil.rmtree(scratch, ignore_errors=True)
