#!/usr/bin/python3
"""Throughput of polarcut-batch against the headless command run once per image, one after
another: images per minute on N 640 x 480 images (crops, flips and scalings of OpenCV's sample
photographs fruits.jpg, baboon.jpg, building.jpg), one fixation each, the default detector.

    /usr/bin/python3 bench/batch_throughput.py [BUILD_DIR] [--images N] [--configs W:T,W:T,...]

BUILD_DIR (default build/) holds bin/polarcut and bin/polarcut-batch. Each W:T runs the batch on
a LocalCluster of W single-threaded worker processes with the library's threads capped at T
(`--workers W --threads T`), tW:T the same with the workers as threads of one process
(`--in-process`); "default" runs it with no options (one worker per core, one thread
each). Every batch run starts afresh (a new output folder), cluster start-up included in its time.
Prints a table (Markdown) and checks the batch's masks against the command's, byte for byte.
"""
import argparse
import csv
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

import cv2

PHOTOS = ["fruits.jpg", "baboon.jpg", "building.jpg"]
DATA = "/usr/share/doc/opencv-doc/examples/data"
W, H = 640, 480


def make_images(folder, count):
    """`count` 640 x 480 PNG images and a manifest with one point per image."""
    rng = random.Random(7)
    photos = [cv2.imread(os.path.join(DATA, p), cv2.IMREAD_COLOR) for p in PHOTOS]
    rows = []
    for k in range(count):
        src = photos[k % len(photos)]
        h, w = src.shape[:2]
        # a crop of 60..100% of the photo, scaled to 640 x 480, flipped one way or the other
        f = rng.uniform(0.6, 1.0)
        cw, ch = int(w * f), int(h * f)
        x0, y0 = rng.randint(0, w - cw), rng.randint(0, h - ch)
        img = cv2.resize(src[y0:y0 + ch, x0:x0 + cw], (W, H), interpolation=cv2.INTER_AREA)
        flip = rng.choice([None, 0, 1, -1])
        if flip is not None:
            img = cv2.flip(img, flip)
        name = "img%03d.png" % k
        cv2.imwrite(os.path.join(folder, name), img)
        rows.append((name, rng.randint(W // 4, 3 * W // 4), rng.randint(H // 4, 3 * H // 4), "m%03d" % k))
    manifest = os.path.join(folder, "manifest.csv")
    with open(manifest, "w", newline="") as f:
        wr = csv.writer(f)
        wr.writerow(["image", "x", "y", "name"])
        wr.writerows(rows)
    return manifest, rows


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default="build")
    ap.add_argument("--images", type=int, default=100)
    ap.add_argument("--configs", default="1:1,default,2:2,1:2,t2:1")
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    command = os.path.join(build, "bin", "polarcut")
    batch = os.path.join(build, "bin", "polarcut-batch")
    work = tempfile.mkdtemp(prefix="polarcut-batch-bench-")
    try:
        manifest, rows = make_images(work, a.images)
        table = []

        t0 = time.perf_counter()
        cmd_out = os.path.join(work, "command")
        for image, x, y, name in rows:
            subprocess.run([command, os.path.join(work, image), "--fix", "%d,%d" % (x, y), "--out", cmd_out,
                            "--prefix", name, "--quiet"], check=False)
        seconds = time.perf_counter() - t0
        table.append(("headless command, one process per image in turn", seconds))
        print("command: %.1f s" % seconds, file=sys.stderr, flush=True)

        for config in a.configs.split(","):
            out = os.path.join(work, "batch-" + config.replace(":", "x"))
            args = [batch, manifest, "--out", out, "--quiet"]
            label = "batch, default (one worker per core, 1 thread each)"
            if config != "default":
                workers, threads = config.split(":")
                kind = "worker process(es)"
                if workers.startswith("t"):
                    workers, kind = workers[1:], "worker thread(s) in one process"
                    args.append("--in-process")
                args += ["--workers", workers, "--threads", threads]
                label = "batch, %s %s x %s library thread(s)" % (workers, kind, threads)
            t0 = time.perf_counter()
            subprocess.run(args, check=False)
            seconds = time.perf_counter() - t0
            table.append((label, seconds))
            print("%s: %.1f s" % (config, seconds), file=sys.stderr, flush=True)
            for image, x, y, name in rows:
                a_path = os.path.join(cmd_out, name + "_region_1.png")
                b_path = os.path.join(out, name + ".png")
                same = (os.path.exists(a_path) == os.path.exists(b_path)) and (
                    not os.path.exists(a_path) or open(a_path, "rb").read() == open(b_path, "rb").read())
                if not same:
                    print("MISMATCH: %s (%s)" % (name, config), file=sys.stderr)

        print("| run (%d images of %dx%d, cgtg) | seconds | images per minute |" % (a.images, W, H))
        print("|---|---|---|")
        for label, seconds in table:
            print("| %s | %.1f | %.1f |" % (label, seconds, 60.0 * a.images / seconds))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
