#!/usr/bin/env python3
"""Times the Python peers for the benchmark case ids and runs numeric checks.

Every module bench/peers/<family>.py defines cases(), yielding
(case_id, peer_name, callable), and may define checks(bench_dir), which prints
its own comparison against arrays that the R side exported.
Usage: peers.py out.tsv [case-filter-regex]
"""
import importlib.util
import os
import pathlib
import re
import sys
import time


def median_seconds(fn, min_runs=5, budget=2.0):
    fn()  # warm-up
    times = []
    start = time.perf_counter()
    while len(times) < min_runs or (time.perf_counter() - start < budget and len(times) < 50):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    times.sort()
    return times[len(times) // 2]


def main():
    out_path = sys.argv[1]
    pattern = sys.argv[2] if len(sys.argv) > 2 else ""
    try:
        import cv2
        cv2.setNumThreads(1)
    except ImportError:
        pass
    here = pathlib.Path(__file__).resolve().parent
    bench_dir = os.environ.get("QUORVEL_BENCH_DIR", "")
    rows = []
    for path in sorted((here / "peers").glob("*.py")):
        loader_spec = importlib.util.spec_from_file_location(path.stem, path)
        module = importlib.util.module_from_spec(loader_spec)
        try:
            loader_spec.loader.exec_module(module)
        except ImportError as e:
            print(f"peers: {path.name} skipped ({e})", file=sys.stderr)
            continue
        for case_id, peer, fn in module.cases():
            if pattern and not re.search(pattern, case_id):
                continue
            rows.append((case_id, peer, median_seconds(fn)))
        if bench_dir and hasattr(module, "checks"):
            module.checks(pathlib.Path(bench_dir))
    with open(out_path, "w") as f:
        for case_id, peer, seconds in rows:
            f.write(f"{case_id}\t{peer}\t{seconds:.9f}\n")


if __name__ == "__main__":
    main()
