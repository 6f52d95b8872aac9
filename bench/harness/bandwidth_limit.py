"""The downloads' bandwidth limit: the rate a sync keeps under a limit of 5 MB/s.

One drive service against the emulator on loopback (HTTPS, no rule on the link, so the link
alone would carry far more than the limit), started and mounted before any timing, with the
emulator's audio made by a warm-up fetch first. A round: the command {"limit": 5000000} and
the download command for the playlist of 20 tracks of 20 MiB (two transfers at a time) are
written to the service's standard input; once the first cache file has 1 MiB, so that the
track-list fetch, the first connections and the budget's first burst are behind, the bytes
in the playlist's cache files are summed, and again 20 s later (the same sums every 10 ms
until then, to take the time of the last sample exactly). Figure: the bytes the sync added
over that time, in kB/s (10^3 bytes; the limit is 5000 of them). The peer is the limit itself; the goal is that every
round stays within 5 % of it. The count 0 command then removes the playlist for the next
round, and {"limit": 0} turns the limit off.
"""
import os
import shutil
import time

from . import dataset, processes, whole_tracks
from .measure import Row, Samples

LIMIT = 5_000_000  # bytes per second
SPAN = 20.0        # seconds measured
SETTLED = 2**20    # bytes in the first cache file before the measured span begins


def cached_bytes(storage):
    total = 0
    for tid in dataset.SYNC_TRACK_IDS:
        try:
            total += os.path.getsize(os.path.join(storage, tid))
        except OSError:
            pass
    return total


def limited_round(drive):
    drive.send({"limit": LIMIT})
    drive.send({"download": dataset.SYNC_PLAYLIST, "count": 20})
    first = os.path.join(drive.storage, dataset.SYNC_TRACK_IDS[0])
    if not processes.wait_until(
            lambda: os.path.exists(first) and os.path.getsize(first) >= SETTLED, 60, 0.01):
        raise RuntimeError("the sync did not start:\n" + drive.log()[-3000:])
    started = time.monotonic()
    before = cached_bytes(drive.storage)
    while time.monotonic() - started < SPAN:
        time.sleep(0.01)
    after = cached_bytes(drive.storage)
    elapsed = time.monotonic() - started
    whole_tracks.forget(drive, dataset.SYNC_PLAYLIST, dataset.SYNC_TRACK_IDS)
    drive.send({"limit": 0})
    return (after - before) / elapsed


def run(ctx, table):
    with processes.Emulator(ctx.bin("zornet-emulator"), os.path.join(ctx.work, "emulator"),
                            dataset.data_set()) as emulator:
        scratch = processes.temp_dir("limit")
        try:
            whole_tracks.warm(emulator, scratch, dataset.SYNC_TRACK_IDS)
            token = dataset.USERS["bench"][0]
            with processes.Drive(ctx.bin("zorn_drive"), token, emulator.env()) as drive:
                drive.start()
                drive.wait_mounted()
                ours = Samples("kB/s", higher_is_better=True)
                limit = Samples("kB/s", higher_is_better=True)
                for _ in range(ctx.runs):
                    ours.add(limited_round(drive) / 1e3)
                    limit.add(LIMIT / 1e3)
        finally:
            shutil.rmtree(scratch, ignore_errors=True)
    table.add(Row(f"sync rate over {SPAN:.0f} s under a {LIMIT / 1e6:.0f} MB/s download limit "
                  "(every round)", ours, "the limit", limit, goal="0.95–1.05×"))
