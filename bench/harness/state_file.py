"""State file: runs the Google Benchmark program (method in bench/state_file_bench.cpp) with
repetitions and turns each benchmark's repetitions into a median with min and max."""
import json
import subprocess

from .measure import Row, Samples

PAIRS = [
    ("LoadFromDisk, 200 × 100 tracks + 5,000 listening entries", "BM_LoadFromDisk",
     "nlohmann read + parse", "BM_PeerReadAndParse", "≤ 1.0×"),
    ("  of which parsing in memory", "BM_LoadParseInMemory",
     "nlohmann::json parse in memory", "BM_PeerParseInMemory", ""),
    ("SaveToDisk, same state", "BM_SaveToDisk",
     "nlohmann dump + same write/fsync/rename", "BM_PeerDumpAndReplace", "≤ 1.0×"),
    ("  of which encoding in memory", "BM_SaveEncodeInMemory",
     "nlohmann dump in memory", "BM_PeerDumpInMemory", ""),
]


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
        name = b["run_name"].split("/")[0]
        times.setdefault(name, Samples("ms")).add(b["real_time"])
    for label, ours, peer_label, peer, goal in PAIRS:
        table.add(Row(label, times[ours], peer_label, times[peer], goal=goal))
