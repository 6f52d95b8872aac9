"""Samples, their summary and the table every benchmark adds its rows to."""
import os
import platform
import statistics
import subprocess
from dataclasses import dataclass, field


@dataclass
class Samples:
    """Repeated measurements of one figure, in `unit`."""
    unit: str
    values: list = field(default_factory=list)
    higher_is_better: bool = False

    def add(self, value):
        self.values.append(value)

    @property
    def median(self):
        return statistics.median(self.values)

    def text(self):
        if not self.values:
            return "—"
        if len(self.values) == 1:
            return f"{fmt(self.values[0])} {self.unit}"
        return (f"{fmt(self.median)} {self.unit} "
                f"({fmt(min(self.values))}–{fmt(max(self.values))})")


def fmt(value):
    if abs(value) >= 100:
        return f"{value:.0f}"
    if abs(value) >= 10:
        return f"{value:.1f}"
    return f"{value:.3g}"


@dataclass
class Row:
    benchmark: str
    ours: Samples
    peer_name: str = ""
    peer: Samples = None
    # e.g. "≥ 1.0×"; the ratio is ours/peer for both kinds of figure. A range such as
    # "0.95–1.05×" holds for every sample of ours, not only the median.
    goal: str = ""
    show_ratio: bool = True  # off where the peer is a size shown beside, not a competitor

    def ratio(self):
        if not self.show_ratio or self.peer is None:
            return None
        if not self.peer.values or not self.ours.values:
            return None
        if self.peer.median == 0:
            return None
        return self.ours.median / self.peer.median

    def goal_met(self):
        r = self.ratio()
        if r is None or not self.goal:
            return ""
        if "–" in self.goal:
            low, high = (float(v) for v in self.goal.rstrip("×").split("–"))
            ratios = [v / self.peer.median for v in self.ours.values]
            return "met" if all(low <= x <= high for x in ratios) else "MISSED"
        limit = float(self.goal.split()[1].rstrip("×"))
        return "met" if (r >= limit if self.goal.startswith("≥") else r <= limit) else "MISSED"


class Table:
    def __init__(self):
        self.rows = []
        self.notes = []

    def add(self, row):
        self.rows.append(row)
        print(f"  {row.benchmark}: {row.ours.text()}"
              + (f" | {row.peer_name}: {row.peer.text()}" if row.peer else "")
              + (f" | ratio {row.ratio():.2f}×" if row.ratio() is not None else ""), flush=True)

    def note(self, text):
        self.notes.append(text)

    def markdown(self):
        lines = ["| benchmark | zornet: median (min–max) | peer | peer: median (min–max) "
                 "| ratio | goal |",
                 "|---|---|---|---|---|---|"]
        for r in self.rows:
            ratio = r.ratio()
            goal = f"{r.goal} {r.goal_met()}".strip()
            lines.append(f"| {r.benchmark} | {r.ours.text()} | {r.peer_name} | "
                         f"{r.peer.text() if r.peer else ''} | "
                         f"{f'{ratio:.2f}×' if ratio is not None else ''} | {goal} |")
        lines.append("")
        lines.extend(f"- {n}" for n in self.notes)
        return "\n".join(lines)


def machine_notes():
    """Cores, CPU, kernel, memory and load: what a reader needs to judge the figures."""
    cpu = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    mem_gib = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES") / 2**30
    load = " ".join(f"{x:.2f}" for x in os.getloadavg())
    return (f"{os.cpu_count()} cores ({cpu}), {mem_gib:.1f} GiB RAM, Linux "
            f"{platform.release()}, load average {load}")


def git_commit(root):
    try:
        return subprocess.run(["git", "-C", root, "rev-parse", "--short", "HEAD"],
                              capture_output=True, text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return "unknown"
