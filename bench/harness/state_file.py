"""State file: runs the Google Benchmark program (method in bench/state_file_bench.cpp) with
repetitions and turns each benchmark's repetitions into a median with min and max."""
import json
import subprocess

from .measure import Row, Samples

SIZES = [(200, "20,000"), (500, "50,000"), (1000, "100,000")]
# (label, ours, peer label, peer, goal) at 200 playlists: where a load's and a save's time go.
IN_MEMORY = [
    ("  of which parsing in memory (20,000 tracks)", "BM_LoadParseInMemory",
     "nlohmann::json parse in memory", "BM_PeerParseInMemory"),
    ("  of which encoding in memory (20,000 tracks)", "BM_SaveEncodeInMemory",
     "nlohmann dump in memory", "BM_PeerDumpInMemory"),
]


def per_track(samples, tracks):
    out = Samples("µs")
    for value in samples.values:
        out.add(value * 1000 / tracks)
    return out


def run(ctx, table):
    out = subprocess.run(
        [ctx.bin("zorn_bench_state_file"), f"--benchmark_repetitions={ctx.runs}",
         "--benchmark_format=json", f"--benchmark_min_time={ctx.gbench_min_time}"],
        capture_output=True, text=True, check=True).stdout
    report = json.loads(out)
    times = {}
    for b in report["benchmarks"]:
        if b.get("run_type") != "iteration":
            continue
        if b.get("error_occurred"):
            raise RuntimeError(f"{b['name']}: {b.get('error_message')}")
        name, playlists = b["run_name"].split("/")[:2]
        times.setdefault((name, int(playlists)), Samples("ms")).add(b["real_time"])
    for ours, peer_label, peer, what in (
            ("BM_LoadFromDisk", "nlohmann read + parse", "BM_PeerReadAndParse", "LoadFromDisk"),
            ("BM_SaveToDisk", "nlohmann dump + same write/fsync/rename", "BM_PeerDumpAndReplace",
             "SaveToDisk")):
        for playlists, tracks in SIZES:
            table.add(Row(f"{what}, {playlists} × 100 tracks ({tracks}) + 5,000 listening "
                          "entries", times[(ours, playlists)], peer_label,
                          times[(peer, playlists)], goal="≤ 1.0×"))
        smallest, largest = SIZES[0][0], SIZES[-1][0]
        table.add(Row(f"  {what} per track at 100,000 tracks",
                      per_track(times[(ours, largest)], largest * 100),
                      "per track at 20,000 tracks",
                      per_track(times[(ours, smallest)], smallest * 100), goal="≤ 1.2×"))
    for label, ours, peer_label, peer in IN_MEMORY:
        table.add(Row(label, times[(ours, 200)], peer_label, times[(peer, 200)]))
