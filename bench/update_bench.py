#!/usr/bin/env python3
"""Update package verification and download memory, side by side with their references.

1. Verification of a 100 MB package: this build's verifier against
   `minisign -Vm` on the same file, signature and key, prehashed ("ED") and
   legacy ("Ed") signatures, in alternating runs (the file in the page cache).
   Per run it measures the wall time of the whole process (start, reading the
   file and verifying) for both, and for ours also the time to verify the
   package once it is in memory, which is the updater's case (the download
   leaves it there).
   Goal: at least as fast as minisign.
2. Peak RSS of downloading and verifying that package from a local HTTPS host
   (tests/update/fault_host.py) through the updater, as the updater does it.
   Goal: package size + 32 MB at most.

usage: python3 bench/update_bench.py --build build [--runs 7] [--size-mb 100]
"""

from __future__ import annotations

import argparse
import base64
import os
import platform
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.dont_write_bytecode = True
ROOT = Path(__file__).resolve().parents[1]
FAULT_HOST = ROOT / "tests" / "update" / "fault_host.py"
ARCH = {"amd64": "x86_64", "arm64": "aarch64"}.get(platform.machine(), platform.machine())


def timed(argv: list[str]) -> tuple[float, str]:
    start = time.perf_counter()
    done = subprocess.run(argv, check=True, capture_output=True, text=True)
    return time.perf_counter() - start, done.stdout


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True, type=Path, help="build folder holding bench/*_bench")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--size-mb", type=int, default=100)
    args = parser.parse_args()
    verify_bench = str((args.build / "bench" / "verify_bench").resolve())
    fetch_bench = str((args.build / "bench" / "fetch_bench").resolve())

    with tempfile.TemporaryDirectory(prefix="update-bench-") as tmp:
        d = Path(tmp)
        root = d / "root"
        root.mkdir()
        package = root / "package.tar.gz"
        with open(package, "wb") as f:
            for _ in range(args.size_mb):
                f.write(os.urandom(1 << 20))
        size = package.stat().st_size
        subprocess.run(["minisign", "-G", "-W", "-p", d / "key.pub", "-s", d / "key.sec"], check=True,
                       stdout=subprocess.DEVNULL)
        # Signed as the release tool signs what fetch_bench is offered.
        statement = f"quorvane-release product=com.quorvane.tessarine version=1.1.0 platform=linux-{ARCH}-app"
        for kind, flag in (("ED", []), ("Ed", ["-l"])):
            subprocess.run(["minisign", "-S", "-s", d / "key.sec", "-m", package, "-x", d / f"{kind}.minisig",
                            "-t", statement, *flag], check=True, stdout=subprocess.DEVNULL)

        print(f"verification of a {size >> 20} MiB package, {args.runs} alternating runs each, medians")
        print(f"{'signature':<11}{'ours: process':>15}{'in memory':>11}{'minisign -Vm':>14}"
              f"{'ratio: process':>16}{'in memory':>11}")
        for kind in ("ED", "Ed"):
            ours, ours_inner, theirs = [], [], []
            for run in range(args.runs):
                def run_ours():
                    took, out = timed([verify_bench, str(d / "key.pub"), str(d / f"{kind}.minisig"), str(package)])
                    verdict, _, first, second = out.split()
                    assert verdict == "valid", out
                    ours.append(took)
                    ours_inner.append(min(float(first), float(second)))

                def run_theirs():
                    took, _ = timed(["minisign", "-V", "-q", "-p", str(d / "key.pub"), "-x",
                                     str(d / f"{kind}.minisig"), "-m", str(package)])
                    theirs.append(took)

                for step in ((run_ours, run_theirs) if run % 2 == 0 else (run_theirs, run_ours)):
                    step()
            mo, mi, mt = statistics.median(ours), statistics.median(ours_inner), statistics.median(theirs)
            print(f"{kind:<11}{mo:>14.3f}s{mi:>10.3f}s{mt:>13.3f}s{mo / mt:>16.2f}{mi / mt:>11.2f}")
            print(f"{'':<11}runs: ours {' '.join(f'{t:.3f}' for t in ours)}; "
                  f"in memory {' '.join(f'{t:.3f}' for t in ours_inner)}; "
                  f"minisign {' '.join(f'{t:.3f}' for t in theirs)}")

        # Download and verification from a local HTTPS host.
        subprocess.run(["openssl", "req", "-x509", "-new", "-nodes", "-newkey", "ec", "-pkeyopt",
                        "ec_paramgen_curve:prime256v1", "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
                        "subjectAltName=IP:127.0.0.1", "-keyout", d / "tls.key", "-out", d / "tls.pem"],
                       check=True, capture_output=True)
        host = subprocess.Popen([sys.executable, FAULT_HOST, "--cert", d / "tls.pem", "--key", d / "tls.key",
                                 "--root", root, "--log", d / "requests.jsonl"], stdout=subprocess.PIPE, text=True)
        try:
            port = int(host.stdout.readline())
            url = f"https://127.0.0.1:{port}/files/package.tar.gz"
            pubkey = base64.b64encode((d / "key.pub").read_bytes()).decode()
            idle = int(subprocess.run([fetch_bench, "idle"], check=True, capture_output=True, text=True).stdout)
            print()
            print(f"download + verification of the same package from https://127.0.0.1 (peak RSS, KiB)")
            print(f"{'signature':<12}{'peak RSS':>12}{'package':>12}{'overhead':>12}{'goal (+32 MB)':>15}{'idle':>10}")
            for kind in ("ED", "Ed"):
                signature = base64.b64encode((d / f"{kind}.minisig").read_bytes()).decode()
                peaks = []
                for _ in range(3):
                    out = subprocess.run([fetch_bench, url, pubkey, signature, str(d / "tls.pem"), "127.0.0.1"],
                                         check=True, capture_output=True, text=True).stdout
                    fetched, peak = (int(x) for x in out.split())
                    assert fetched == size
                    peaks.append(peak)
                peak = max(peaks)
                print(f"{kind:<12}{peak:>12}{size // 1024:>12}{peak - size // 1024:>12}{size // 1024 + 32 * 1024:>15}"
                      f"{idle:>10}  {'met' if peak <= size // 1024 + 32 * 1024 else 'NOT MET'}")
        finally:
            host.terminate()
            host.wait()


if __name__ == "__main__":
    main()
