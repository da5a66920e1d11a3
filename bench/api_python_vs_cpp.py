#!/usr/bin/python3
"""The library API's whole job (edges + boundary + segment at the centre) on a 640 x 480
photograph (OpenCV's fruits.jpg, resized), from C++ (bench_api) and from Python (the module),
median of 10 runs each, and their ratio. The two sides alternate run by run; the median of the
run-by-run ratios is printed too (a load that changes mid-way skews the two medians apart).

    /usr/bin/python3 bench/api_python_vs_cpp.py [BUILD_DIR] [--edges cgtg|sobel]

BUILD_DIR (default build/) holds bin/bench_api and python/polarcut*.so.
"""
import json
import os
import statistics
import subprocess
import sys
import time

args = [a for a in sys.argv[1:] if not a.startswith("--")]
edges = "sobel" if "--edges" in sys.argv and sys.argv[sys.argv.index("--edges") + 1] == "sobel" else "cgtg"
if "--edges" in sys.argv:
    args = [a for a in args if a not in ("cgtg", "sobel")]
build = os.path.abspath(args[0] if args else "build")
sys.path.insert(0, os.path.join(build, "python"))

import numpy as np  # noqa: E402

import polarcut  # noqa: E402

RUNS = 10
PHOTO = "/usr/share/doc/opencv-doc/examples/data/fruits.jpg"


def photo():
    """The very image bench_api times (fruits.jpg decoded and resized by OpenCV in C++)."""
    out = subprocess.run([os.path.join(build, "bin", "bench_api"), "--dump-photo"], capture_output=True, check=True)
    return out.stdout


def cpp_once():
    """One run of the job in bench_api (a process of its own; only the job is timed)."""
    arg = {"cgtg": 0, "sobel": 2}[edges]
    out = subprocess.run([os.path.join(build, "bin", "bench_api"), f"--benchmark_filter=BM_ApiJob/{arg}/",
                          "--benchmark_format=json"], capture_output=True, text=True, check=True)
    runs = [b["real_time"] / 1000.0 for b in json.loads(out.stdout)["benchmarks"]]
    assert len(runs) == 1, runs
    return runs[0]


def python_once(img):
    t0 = time.perf_counter()
    b = polarcut.boundary(polarcut.edges(img, edges=edges))
    polarcut.segment(b, (320, 240), method="polar", resolution="full")  # bench_api's job: the C++ defaults
    return time.perf_counter() - t0


def main():
    img = np.frombuffer(photo(), np.uint8).reshape(480, 640, 3)
    python_once(img)  # warm-up: the texture data is made on first use
    # the two sides alternate, so that a change of the machine's load falls on both
    cpp, py = [], []
    for _ in range(RUNS):
        cpp.append(cpp_once())
        py.append(python_once(img))
    c, p = statistics.median(cpp), statistics.median(py)
    for name, runs in (("C++", cpp), ("Python", py)):
        print(f"{name:7s}runs (s): " + " ".join(f"{t:.3f}" for t in runs))
    print(f"edges={edges} 640x480 fruits.jpg, median of {RUNS}: C++ {c:.3f} s, Python {p:.3f} s, "
          f"Python / C++ = {p / c:.3f}")
    # each Python run against the C++ run just before it: robust to a load that changes mid-way
    pairs = statistics.median(q / r for q, r in zip(py, cpp))
    print(f"median of the {RUNS} run-by-run ratios Python / C++ = {pairs:.3f}")


if __name__ == "__main__":
    main()
