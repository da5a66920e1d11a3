#!/usr/bin/env python3
"""Time of a correction point through `polarcut serve`, beside the first cut's.

Starts `polarcut serve` on a free loopback port (pin it with taskset to measure on given cores),
opens IMAGE with the server's defaults, waits for its maps, then for each fixation of a 5 x 5 grid
(the centres of the grid's cells) asks for the region (POST .../segment), adds one inside point
12 pixels to the right of the fixation (POST .../regions/N/points) and takes it back
(DELETE .../points/last). Prints, for each kind of request, the median and the slowest time from
the request to its answer as the client sees it, and the server's own `seconds.total` (the cut).
75 requests in all; the server is stopped at the end.

usage: serve_point_latency.py POLARCUT_BIN IMAGE [--jobs N] [--method polar|refined]
"""
import argparse
import json
import statistics
import subprocess
import time
import urllib.request


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("program")
    ap.add_argument("image")
    ap.add_argument("--jobs", default="2")
    ap.add_argument("--method", default="refined", choices=["polar", "refined"])
    a = ap.parse_args()
    proc = subprocess.Popen([a.program, "serve", "--port", "0", "--jobs", a.jobs, "--method", a.method],
                            stdout=subprocess.PIPE, text=True)
    try:
        url = proc.stdout.readline().split()[2]

        def call(method, path, body=None):
            data = None if body is None else (body if isinstance(body, bytes) else json.dumps(body).encode())
            req = urllib.request.Request(url + path.lstrip("/"), data=data, method=method)
            start = time.perf_counter()
            with urllib.request.urlopen(req, timeout=300) as res:
                answer = json.loads(res.read())
            return answer, time.perf_counter() - start

        with open(a.image, "rb") as f:
            image, _ = call("POST", "/api/images", f.read())
        iid, width, height = image["id"], image["width"], image["height"]
        while call("GET", "/api/images/" + iid)[0]["state"] != "ready":
            time.sleep(0.2)
        times = {"segment": [], "add a point": [], "take it back": []}
        cuts = {k: [] for k in times}
        for j in range(5):
            for i in range(5):
                x, y = int((i + 0.5) * width / 5), int((j + 0.5) * height / 5)
                r, t = call("POST", "/api/images/%s/segment" % iid, {"x": x, "y": y})
                times["segment"].append(t)
                cuts["segment"].append(r["seconds"]["total"])
                points = "/api/images/%s/regions/%d/points" % (iid, r["number"])
                r, t = call("POST", points, {"x": min(width - 1, x + 12), "y": y, "inside": True})
                times["add a point"].append(t)
                cuts["add a point"].append(r["seconds"]["total"])
                r, t = call("DELETE", points + "/last")
                times["take it back"].append(t)
                cuts["take it back"].append(r["seconds"]["total"])
        print("| request | median (ms) | slowest (ms) | server's cut, median (ms) | slowest (ms) |")
        print("|---|---|---|---|---|")
        for k in times:
            print("| %s | %.0f | %.0f | %.0f | %.0f |" % (k, 1000 * statistics.median(times[k]), 1000 * max(times[k]),
                                                       1000 * statistics.median(cuts[k]), 1000 * max(cuts[k])))
    finally:
        proc.terminate()
        proc.wait(timeout=60)


if __name__ == "__main__":
    main()
