#!/usr/bin/env python3
"""Fill a hand-drawn outline into a 0/255 mask, and remake the real-photo set from its sources.

  drawMask.py POLYGON_FILE MASK_OUT [--overlay IMAGE OUT]   one mask (and optionally a check picture)
  drawMask.py --set DIR                                     remake DIR from DIR/sources.tsv

A polygon file holds the outline points of an object, one "x y" pair a line (x is the column,
0-based, in the stored photo's pixels). A line "size W H" gives the mask's size; a line
"polygon" starts an outline that is added to the mask, "hole" one that is taken out again
(applied in the order given); '#' starts a comment. Outlines are filled with OpenCV's fillPoly
(8-connected edges, the outline's own pixels inside).

--set reads DIR/sources.tsv (name, package, file, crop x, crop y, crop w, crop h; a crop of
0 0 0 0 is the whole photo), cuts each photo out of the Debian package's folder, reduces it with
INTER_AREA to fit 640x480 if larger, writes NAME.png (8-bit BGR), fills NAME.polygon.txt into
NAME_gt.png and writes cases.tsv with the first click of each photo: the object pixel farthest
from the background (exact Euclidean distance transform, first maximum in row-major order).

Needs Debian's python3 with python3-opencv and python3-numpy.
"""
import os
import sys

import cv2
import numpy as np

FOLDERS = {
    "opencv-doc": "/usr/share/doc/opencv-doc/examples/data",
    "python3-skimage": "/usr/lib/python3/dist-packages/skimage/data",
}


def read_polygons(path):
    size, shapes, current = None, [], None
    with open(path) as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            words = line.split()
            if words[0] == "size":
                size = (int(words[1]), int(words[2]))
            elif words[0] in ("polygon", "hole"):
                current = (words[0], [])
                shapes.append(current)
            else:
                if current is None:
                    current = ("polygon", [])
                    shapes.append(current)
                if len(words) != 2:
                    sys.exit("%s:%d: expected 'x y', got %r" % (path, number, line))
                current[1].append((int(round(float(words[0]))), int(round(float(words[1])))))
    if size is None:
        sys.exit("%s: no 'size W H' line" % path)
    return size, shapes


def fill(path):
    (w, h), shapes = read_polygons(path)
    mask = np.zeros((h, w), np.uint8)
    for kind, points in shapes:
        if len(points) < 3:
            sys.exit("%s: an outline of fewer than 3 points" % path)
        pts = [np.array(points, np.int32).reshape(-1, 1, 2)]
        cv2.fillPoly(mask, pts, 255 if kind == "polygon" else 0, lineType=cv2.LINE_8)
    return mask


def first_click(mask):
    dist = cv2.distanceTransform((mask >= 128).astype(np.uint8), cv2.DIST_L2, cv2.DIST_MASK_PRECISE)
    _, _, _, loc = cv2.minMaxLoc(dist)  # first maximum in row-major order
    return loc


def overlay(image, mask, click=None):
    out = image.copy()
    contours, _ = cv2.findContours(mask, cv2.RETR_LIST, cv2.CHAIN_APPROX_NONE)
    cv2.drawContours(out, contours, -1, (0, 255, 255), 1)
    if click is not None:
        cv2.drawMarker(out, click, (255, 0, 255), cv2.MARKER_CROSS, 9, 2)
    return out


def make_set(folder):
    rows = []
    with open(os.path.join(folder, "sources.tsv")) as f:
        lines = [l.rstrip("\n").split("\t") for l in f if l.strip()]
    for name, package, file, cx, cy, cw, ch in lines[1:]:
        image = cv2.imread(os.path.join(FOLDERS[package], file), cv2.IMREAD_COLOR)
        if image is None:
            sys.exit("cannot read %s from %s" % (file, package))
        cx, cy, cw, ch = map(int, (cx, cy, cw, ch))
        if cw > 0 and ch > 0:
            image = image[cy:cy + ch, cx:cx + cw]
        h, w = image.shape[:2]
        scale = min(1.0, 640.0 / w, 480.0 / h)
        if scale < 1.0:
            image = cv2.resize(image, (int(round(w * scale)), int(round(h * scale))),
                               interpolation=cv2.INTER_AREA)
        h, w = image.shape[:2]
        cv2.imwrite(os.path.join(folder, name + ".png"), image)
        polygon = os.path.join(folder, name + ".polygon.txt")
        if not os.path.exists(polygon):
            print("%s: %dx%d, no outline yet" % (name, w, h))
            continue
        mask = fill(polygon)
        if mask.shape != (h, w):
            sys.exit("%s: outline size %dx%d, photo %dx%d" % (name, mask.shape[1], mask.shape[0], w, h))
        cv2.imwrite(os.path.join(folder, name + "_gt.png"), mask)
        x, y = first_click(mask)
        rows.append((name, w, h, x, y))
    with open(os.path.join(folder, "cases.tsv"), "w") as f:
        f.write("name\twidth\theight\tfix_x\tfix_y\tkind\n")
        for row in rows:
            f.write("%s\t%d\t%d\t%d\t%d\treal\n" % row)
    print("%d photos written to %s" % (len(rows), folder))


def main(argv):
    if len(argv) == 3 and argv[1] == "--set":
        make_set(argv[2])
    elif len(argv) in (3, 6):
        mask = fill(argv[1])
        cv2.imwrite(argv[2], mask)
        if len(argv) == 6 and argv[3] == "--overlay":
            image = cv2.imread(argv[4], cv2.IMREAD_COLOR)
            cv2.imwrite(argv[5], overlay(image, mask, first_click(mask)))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
