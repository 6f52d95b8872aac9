#!/usr/bin/env python3
"""Runs every benchmark of zornet beside its peer and prints one table (Markdown).

Usage: run_benchmarks.py --bin BUILD/bin [--work DIR] [--quick] [--runs N] [--only NAMES]
scripts/bench builds the release build and calls this; the methods are described at the top
of each benchmark's file in bench/harness/ and bench/*.cpp.
"""
import argparse
import datetime
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True  # no __pycache__ folders in the source tree

from harness import (bandwidth_limit, read_throughput, startup, state_file,  # noqa: E402
                     sync_and_listing, whole_tracks)
from harness.measure import Table, git_commit, machine_notes  # noqa: E402

BENCHMARKS = {
    "state": state_file.run,
    "read": read_throughput.run,
    "sync": sync_and_listing.run,
    "whole": whole_tracks.run,
    "startup": startup.run,
    "limit": bandwidth_limit.run,
}
# Narrower parts of the benchmarks above, for a quick round on one row; never run by default.
PARTS = {
    "startup-time": startup.run_startup_only,
    "read-memory": read_throughput.run_memory_only,
    "root-listing": read_throughput.run_root_listing_only,
}


class Context:
    def __init__(self, args):
        self.bin_dir = os.path.abspath(args.bin)
        self.work = os.path.abspath(args.work)
        self.runs = args.runs
        # Quick: a quarter of every track read per run, shorter Google Benchmark runs.
        self.read_bytes = (64 if args.quick else 256) * 2**20
        self.gbench_min_time = 0.1 if args.quick else 0.5

    def bin(self, name):
        return os.path.join(self.bin_dir, name)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", required=True, help="folder of the release programs")
    parser.add_argument("--work", default=None,
                        help="folder for files kept between runs (cache files, audio)")
    parser.add_argument("--quick", action="store_true", help="smaller reads, shorter runs")
    parser.add_argument("--runs", type=int, default=5, help="runs per figure (at least 5)")
    parser.add_argument("--only", default=",".join(BENCHMARKS),
                        help="comma-separated subset of " + ",".join(BENCHMARKS) +
                        " (or a part alone: " + ",".join(PARTS) + ")")
    args = parser.parse_args()
    if args.work is None:
        args.work = os.path.join(os.path.dirname(os.path.abspath(args.bin)), "bench-work")
    os.makedirs(args.work, exist_ok=True)
    ctx = Context(args)

    table = Table()
    before = machine_notes()
    started = time.monotonic()
    for name in args.only.split(","):
        print(f"== {name}", flush=True)
        {**BENCHMARKS, **PARTS}[name](ctx, table)
    minutes = (time.monotonic() - started) / 60
    table.note(f"Machine before: {before}.")
    table.note(f"Machine after: {machine_notes()}.")
    table.note(f"{datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M} UTC, commit "
               f"{git_commit(os.path.dirname(os.path.abspath(__file__)))}, "
               f"{ctx.runs} runs per figure"
               f"{', --quick' if args.quick else ''}, {minutes:.1f} min in all.")
    print()
    print(table.markdown())


if __name__ == "__main__":
    main()
