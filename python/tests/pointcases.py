"""The cases of inside and outside points every front end is tested on (tests/data/points: a small
scene and a table of fixations with their points and the library's refusal, if any), and an
oracle of what a region cut with points must be."""
import csv
import os

import numpy as np

SOURCE = os.environ.get("POLARCUT_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
POINTS_DIR = os.path.join(SOURCE, "tests", "data", "points")
SCENE = os.path.join(POINTS_DIR, "scene.png")


def _points(cell):
    """`x y;x y` or `-` (none) as a list of (x, y)."""
    if cell == "-":
        return []
    return [tuple(int(v) for v in p.split()) for p in cell.split(";")]


def read_cases():
    """The rows of cases.tsv as dicts: name, fix (x, y), inside, outside (lists of (x, y)), error
    (the exact refusal, or None)."""
    with open(os.path.join(POINTS_DIR, "cases.tsv"), newline="") as f:
        rows = list(csv.DictReader(f, delimiter="\t"))
    assert rows, "no cases"
    return [dict(name=r["name"], fix=(int(r["fix_x"]), int(r["fix_y"])), inside=_points(r["inside"]),
                 outside=_points(r["outside"]), error=None if r["error"] == "-" else r["error"]) for r in rows]


CASES = read_cases()


def case_id(case):
    return case["name"]


def constraint_failures(mask, fix, inside, outside):
    """What a region's mask (uint8, 255 inside) breaks of the points' constraints: one 4-connected
    piece without holes holding the fixation and every inside point's 3 x 3 neighbourhood, and no
    outside point. An empty list when it meets them all."""
    import cv2
    h, w = mask.shape
    region = mask > 0
    failures = []
    if set(np.unique(mask)) - {0, 255}:
        failures.append("values other than 0 and 255")
    if not region[fix[1], fix[0]]:
        failures.append("fixation %s left out" % (fix,))
    for x, y in inside:
        near = region[max(0, y - 1):min(h, y + 2), max(0, x - 1):min(w, x + 2)]
        if not near.all():
            failures.append("inside point %s: %d of its neighbourhood left out" % ((x, y), near.size - near.sum()))
    for x, y in outside:
        if region[y, x]:
            failures.append("outside point %s taken" % ((x, y),))
    pieces = cv2.connectedComponents(region.astype(np.uint8), connectivity=4)[0] - 1
    if pieces != 1:
        failures.append("%d 4-connected pieces" % pieces)
    # a hole: a piece of the background (8-connected, the dual of the region's 4) off the border
    count, labels = cv2.connectedComponents((~region).astype(np.uint8), connectivity=8)
    border = set(np.unique(np.concatenate([labels[0], labels[-1], labels[:, 0], labels[:, -1]])))
    holes = [k for k in range(1, count) if k not in border]
    if holes:
        failures.append("%d holes" % len(holes))
    return failures
