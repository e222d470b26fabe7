#!/usr/bin/env python3
"""Installing an update package, side by side with its reference.

1. Unpacking a 100 MB package (a bundle of large incompressible files and
   many small ones, made by tools/release/release.py's packaging) into an
   empty folder: this build's installer (bench/install_bench unpack, which
   reads the file into memory first, as the download leaves it) against
   `tar xzf` of the same file, in alternating runs, wall time of the whole
   process each; for ours also the unpacking alone once the package is in
   memory. Goal: at most 1.1x tar's time.
2. Peak RSS of the whole installation (unpack beside the bundle, sync,
   swap, remove the previous bundle) of that package over a bundle.
   Goal: package size + 32 MB at most.

The folders lie under --work (default: the build folder), on a disk rather
than the system's temporary folder.

usage: python3 bench/install_bench.py --build build [--runs 7] [--size-mb 100]
"""

from __future__ import annotations

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tarfile
import tempfile
import time
from pathlib import Path

sys.dont_write_bytecode = True


def make_bundle(folder: Path, size_mb: int) -> None:
    (folder / "bin").mkdir(parents=True)
    shell = folder / "bin" / "quorvane-shell"
    shell.write_bytes(os.urandom(4 << 20))
    shell.chmod(0o755)
    large = folder / "lib"
    large.mkdir()
    for index in range(max(1, size_mb - 14) // 4):
        (large / f"part-{index}.bin").write_bytes(os.urandom(4 << 20))
    small = folder / "share" / "pages"
    for index in range(3000):
        sub = small / f"{index // 100:02d}"
        sub.mkdir(parents=True, exist_ok=True)
        # Text-like, compressible content.
        (sub / f"page-{index}.html").write_bytes(os.urandom(1200).hex().encode() * 3)


def timed(argv: list[str]) -> tuple[float, str]:
    start = time.perf_counter()
    done = subprocess.run(argv, check=True, capture_output=True, text=True)
    return time.perf_counter() - start, done.stdout


def peak_rss_kib(argv: list[str]) -> int:
    process = subprocess.Popen(argv, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    if status != 0:
        raise SystemExit(f"{argv[0]} failed")
    return usage.ru_maxrss


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True, type=Path, help="build folder holding bench/install_bench")
    parser.add_argument("--work", type=Path, help="folder for the bundles (default: the build folder)")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--size-mb", type=int, default=100)
    args = parser.parse_args()
    bench = str((args.build / "bench" / "install_bench").resolve())
    work = (args.work or args.build).resolve()

    with tempfile.TemporaryDirectory(prefix="install-bench-", dir=work) as tmp:
        d = Path(tmp)
        make_bundle(d / "Tessarine", args.size_mb)
        package = d / "package.tar.gz"
        with tarfile.open(package, "w:gz", format=tarfile.PAX_FORMAT) as archive:
            archive.add(d / "Tessarine", arcname="Tessarine")
        shutil.rmtree(d / "Tessarine")
        size = package.stat().st_size
        print(f"package: {size / 1e6:.1f} MB, {args.runs} runs each, alternating")

        ours, in_memory, tars = [], [], []
        for run in range(args.runs):
            order = ["ours", "tar"] if run % 2 == 0 else ["tar", "ours"]
            for which in order:
                out = d / f"out-{which}"
                out.mkdir()
                if which == "ours":
                    took, printed = timed([bench, "unpack", str(package), str(out)])
                    ours.append(took)
                    in_memory.append(float(printed))
                else:
                    tars.append(timed(["tar", "xzf", str(package), "-C", str(out)])[0])
                shutil.rmtree(out)
        ours_median, tar_median = statistics.median(ours), statistics.median(tars)
        print(f"unpack  installer {ours_median:.3f} s   tar xzf {tar_median:.3f} s   "
              f"ratio {ours_median / tar_median:.2f}x (goal: at most 1.10x)")
        print(f"        installer from memory (the updater's case) {statistics.median(in_memory):.3f} s   "
              f"ratio {statistics.median(in_memory) / tar_median:.2f}x")

        peaks = []
        for _ in range(3):
            bundle = d / "installed" / "Tessarine"
            (bundle / "bin").mkdir(parents=True)
            (bundle / "bin" / "quorvane-shell").write_bytes(b"old")
            peaks.append(peak_rss_kib([bench, "install", str(package), str(bundle)]))
            shutil.rmtree(d / "installed")
        peak = statistics.median(peaks) * 1024
        goal = size + (32 << 20)
        print(f"install peak RSS {peak / 1e6:.1f} MB   goal: package + 32 MB = {goal / 1e6:.1f} MB   "
              f"{'within' if peak <= goal else 'OVER'}")


if __name__ == "__main__":
    main()
