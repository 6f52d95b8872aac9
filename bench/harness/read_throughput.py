"""Read throughput through the drive, and the drive's memory while it serves reads.

Method. Four cache files of exactly 256 MiB of random bytes are made once (kept in the
work folder between runs) and hard-linked into a fresh storage folder, beside a state file
of 200 kept playlists × 100 tracks and 5,000 listening entries whose first playlist lists
the four as its first tracks (complete: HeadSize = SizesCache = file size). The drive starts
with its service address pointing at a closed port, so it runs on its saved state ("Offline
mode") and nothing but the readers competes for the two cores; its report cycle is set to
one day (test-only timing), so no cycle resets or reports the listening table while we read.

The same bytes are read three ways, all from the page cache (a warm-up pass reads each file
once first): through the drive's mount (every read a FUSE request that reaches ReadFile),
through `bindfs -o direct_io` over the same storage folder (the FUSE floor for a
pass-through that sees every read) and from the cache files directly (the page-cache limit).
Block sizes 4 KiB, 64 KiB, 128 KiB and 1 MiB; one reader on one track, and four readers on four
tracks at once (zorn_bench_read: one thread per file, sequential read() calls). The three
subjects take turns in every round, in a rotating order, so a change in the machine's load
hits all of them alike.

Every read counted: at the end the drive is interrupted (SIGINT writes its state file) and
the listening entries of the four tracks must hold exactly the bytes the readers asked for.

Memory: the drive's peak resident size (VmHWM) after four readers read all four tracks,
beside the size of the state file it holds; each sample is a fresh start of the drive.

Root listing: the same offline drive with a state of 500 kept playlists; `ls -l` of its root
(500 playlist folders) timed as a process, cold (after 1.1 s, longer than the drive's and
bindfs's attribute and entry caches of 1 s) and warm (right after). The peer is `bindfs` over
a folder of 500 empty folders of the same names. Both listings must show 500 folders.
"""
import json
import os
import shutil
import subprocess
import time

from . import processes
from .measure import Row, Samples

TRACK_BYTES = 256 * 2**20
TRACK_IDS = ["900101", "900102", "900103", "900104"]
# 64 KiB is a common read size of players.
BLOCKS = [("4 KiB", 4096), ("64 KiB", 64 * 1024), ("128 KiB", 128 * 1024), ("1 MiB", 2**20)]
OFFLINE_ENV = {"ZORN_API_HOST": "https://127.0.0.1:9", "ZORN_SITE_DOMAIN": "zornet.localhost:9",
               "ZORN_SITE_ADDRESS": "zornet.localhost"}
NO_REPORT_CYCLES = "reportPeriod=86400000"


def make_cache_files(folder):
    os.makedirs(folder, exist_ok=True)
    for tid in TRACK_IDS:
        path = os.path.join(folder, tid)
        if os.path.exists(path) and os.path.getsize(path) == TRACK_BYTES:
            continue
        with open(path + ".part", "wb") as f:
            for _ in range(TRACK_BYTES // 2**20):
                f.write(os.urandom(2**20))
        os.rename(path + ".part", path)


def prepare_storage(ctx, cache_folder, playlists=200):
    def prepare(storage):
        for tid in TRACK_IDS:
            os.link(os.path.join(cache_folder, tid), os.path.join(storage, tid))
        cached = ",".join(f"{tid}:{TRACK_BYTES}" for tid in TRACK_IDS)
        subprocess.run([ctx.bin("zorn_bench_state_file"),
                        f"--write-state={os.path.join(storage, 'playlists.json')}",
                        f"--cached={cached}", f"--playlists={playlists}"], check=True)
    return prepare


def drive_track_paths(mount):
    folders = sorted(os.listdir(mount))
    folder = os.path.join(mount, folders[0])
    # The folder's playlist file is no track.
    names = sorted(n for n in os.listdir(folder) if not n.endswith(".m3u8"))[:len(TRACK_IDS)]
    return [os.path.join(folder, n) for n in names]


def read_files(ctx, block, per_file, paths):
    out = subprocess.run([ctx.bin("zorn_bench_read"), str(block), str(per_file), *paths],
                         capture_output=True, text=True, check=True).stdout
    result = json.loads(out)
    if result["bytes"] != per_file * len(paths):
        raise RuntimeError(f"short read: {result}")
    return result


def counted_bytes(state_path):
    with open(state_path) as f:
        played = json.load(f).get("played") or {}
    return {tid: played.get(tid, {}).get("readed", 0) for tid in TRACK_IDS}


def run(ctx, table):
    cache_folder = os.path.join(ctx.work, "read-cache")
    make_cache_files(cache_folder)
    per_file = ctx.read_bytes
    asked = {tid: 0 for tid in TRACK_IDS}
    with processes.Drive(ctx.bin("zorn_drive"), "bench-offline-token", OFFLINE_ENV,
                         prepare=prepare_storage(ctx, cache_folder),
                         timing=NO_REPORT_CYCLES) as drive:
        drive.start()
        drive.wait_mounted()
        drive_paths = drive_track_paths(drive.mount)
        with processes.Bindfs(drive.storage, ["-o", "direct_io"]) as bind:
            subjects = {
                "drive": drive_paths,
                "bindfs": [os.path.join(bind.mount, tid) for tid in TRACK_IDS],
                "direct": [os.path.join(drive.storage, tid) for tid in TRACK_IDS],
            }
            read_files(ctx, 2**20, TRACK_BYTES, subjects["direct"])  # into the page cache
            for readers in (1, 4):
                for label, block in BLOCKS:
                    samples = {k: Samples("MiB/s", higher_is_better=True) for k in subjects}
                    order = list(subjects)
                    for r in range(ctx.runs):
                        for name in order[r % 3:] + order[:r % 3]:
                            res = read_files(ctx, block, per_file, subjects[name][:readers])
                            samples[name].add(res["bytes"] / res["seconds"] / 2**20)
                            if name == "drive":
                                for tid in TRACK_IDS[:readers]:
                                    asked[tid] += per_file
                    what = f"read {label}, {readers} reader{'s' if readers > 1 else ''}"
                    table.add(Row(what, samples["drive"], "bindfs -o direct_io",
                                  samples["bindfs"], goal="≥ 1.0×"))
                    table.add(Row(what, samples["drive"], "cache file directly",
                                  samples["direct"]))
        drive.interrupt()
        counted = counted_bytes(os.path.join(drive.storage, "playlists.json"))
    if counted == asked:
        table.note(f"Every read counted: the listening table holds exactly the "
                   f"{sum(asked.values()) / 2**30:.1f} GiB the readers asked for through the "
                   f"drive.")
    else:
        table.note(f"READS NOT ALL COUNTED: asked {asked}, counted {counted}.")
    memory(ctx, table, cache_folder)
    root_listing(ctx, table, cache_folder)


def run_memory_only(ctx, table):
    """The drive's peak memory row alone, for a quick round on it."""
    cache_folder = os.path.join(ctx.work, "read-cache")
    make_cache_files(cache_folder)
    memory(ctx, table, cache_folder)


def memory(ctx, table, cache_folder):
    for playlists in (200, 500, 1000):
        peak = Samples("MiB")
        state_size = 0
        for _ in range(ctx.runs):
            with processes.Drive(ctx.bin("zorn_drive"), "bench-offline-token", OFFLINE_ENV,
                                 prepare=prepare_storage(ctx, cache_folder, playlists),
                                 timing=NO_REPORT_CYCLES) as drive:
                state_size = os.path.getsize(os.path.join(drive.storage, "playlists.json"))
                drive.start()
                drive.wait_mounted()
                read_files(ctx, 128 * 1024, ctx.read_bytes, drive_track_paths(drive.mount))
                peak.add(processes.peak_rss_kib(drive.proc.pid) / 1024)
        table.add(Row(f"zorn_drive peak RSS: {playlists} playlists × 100 tracks, 5,000 "
                      "listening entries, 4 readers", peak, "state file it holds",
                      Samples("MiB", [state_size / 2**20]),
                      goal="≤ 2.5×" if playlists == 1000 else ""))


ROOT_FOLDERS = 500


def time_root_ls(folder):
    started = time.monotonic()
    out = subprocess.run(["ls", "-l", folder], capture_output=True, text=True, check=True).stdout
    elapsed = time.monotonic() - started
    folders = [line for line in out.splitlines() if line.startswith("d")]
    if len(folders) != ROOT_FOLDERS:
        raise RuntimeError(f"ls -l {folder} shows {len(folders)} folders, not {ROOT_FOLDERS}")
    return elapsed * 1000


def root_listing(ctx, table, cache_folder):
    with processes.Drive(ctx.bin("zorn_drive"), "bench-offline-token", OFFLINE_ENV,
                         prepare=prepare_storage(ctx, cache_folder, ROOT_FOLDERS),
                         timing=NO_REPORT_CYCLES) as drive:
        drive.start()
        drive.wait_mounted()
        peer_source = processes.temp_dir("root-listing")
        try:
            for name in os.listdir(drive.mount):
                os.mkdir(os.path.join(peer_source, name))
            with processes.Bindfs(peer_source) as bind:
                subjects = {"drive": drive.mount, "bindfs": bind.mount}
                cold = {k: Samples("ms") for k in subjects}
                warm = {k: Samples("ms") for k in subjects}
                for r in range(ctx.runs):
                    for name in (list(subjects) if r % 2 == 0 else list(subjects)[::-1]):
                        time.sleep(1.1)
                        cold[name].add(time_root_ls(subjects[name]))
                        warm[name].add(time_root_ls(subjects[name]))
            table.add(Row(f"ls -l of a root of {ROOT_FOLDERS} kept playlists, cold", cold["drive"],
                          f"bindfs, {ROOT_FOLDERS} folders", cold["bindfs"], goal="≤ 1.0×"))
            table.add(Row(f"ls -l of a root of {ROOT_FOLDERS} kept playlists, warm", warm["drive"],
                          f"bindfs, {ROOT_FOLDERS} folders", warm["bindfs"]))
        finally:
            shutil.rmtree(peer_source, ignore_errors=True)


def run_root_listing_only(ctx, table):
    """The root listing rows alone."""
    cache_folder = os.path.join(ctx.work, "read-cache")
    make_cache_files(cache_folder)
    root_listing(ctx, table, cache_folder)
