"""polarcut-batch: a manifest's rows on a Dask cluster give the headless command's masks byte for
byte, report bad rows in their results line, resume after a kill without doing a row twice, and
run on an existing scheduler."""
import csv
import os
import signal
import struct
import subprocess
import sys
import time
import zlib

import cv2
import numpy as np
import pytest

import polarcut
import polarcut_batch

BUILD = os.path.dirname(os.path.dirname(os.path.abspath(polarcut.__file__)))
COMMAND = os.path.join(BUILD, "bin", "polarcut")
LAUNCHER = os.path.join(BUILD, "bin", "polarcut-batch")


def scene(k, w=64, h=48):
    """Scene k: a plain background and one rectangle or disc, colours and places varying with k."""
    rng = np.random.RandomState(k)
    img = np.empty((h, w, 3), np.uint8)
    img[:] = rng.randint(20, 120, 3)
    colour = tuple(int(c) for c in rng.randint(140, 250, 3))
    cx, cy = w // 2 + (k % 5) - 2, h // 2 + (k % 3) - 1
    if k % 2 == 0:
        img[cy - h // 4:cy + h // 4, cx - w // 4:cx + w // 4] = colour
    else:
        yy, xx = np.mgrid[0:h, 0:w]
        img[(xx - cx) ** 2 + (yy - cy) ** 2 <= (h // 4) ** 2] = colour
    img = cv2.add(img, rng.randint(0, 12, img.shape).astype(np.uint8))  # a little texture
    return img, (cx, cy)


def make_data(folder, count=12, w=64, h=48):
    """`count` images, one good row inside each object, one more on the first image's background
    (its boundary is shared), and bad rows; returns the manifest's path and the good rows."""
    os.makedirs(folder, exist_ok=True)
    good = []
    for k in range(count):
        img, (cx, cy) = scene(k, w, h)
        cv2.imwrite(os.path.join(folder, "img%02d.png" % k), img)
        good.append(("img%02d.png" % k, cx, cy, "obj%02d" % k))
    good.append(("img00.png", 3, 3, "bg00"))
    bad = [
        ("missing.png", 10, 10, "gone"),        # no such file
        ("img01.png", w + 5, 10, "outside"),    # point outside the image
        ("img02.png", -1, 4, "negative"),       # point outside the image
        ("img03.png", "ten", 4, "word"),        # not an integer
        ("img04.png", 5, 5, "obj00"),           # name used by an earlier row
        ("img05.png", 5, 5, "sub/dir"),         # not a plain name
    ]
    with open(os.path.join(folder, "bad.png"), "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\nnot really")
    bad.append(("bad.png", 1, 1, "undecodable"))
    # a malformed DICOM file (found by the image fuzzer) whose decoder would abort the worker
    src = os.path.join(os.path.dirname(__file__), "..", "..", "fuzz", "regressions", "dicom-decoder-aborts.dcm")
    with open(src, "rb") as f_in, open(os.path.join(folder, "scan.dcm"), "wb") as f_out:
        f_out.write(f_in.read())
    bad.append(("scan.dcm", 1, 1, "dicom"))
    path = os.path.join(folder, "manifest.csv")
    with open(path, "w", newline="") as f:
        wr = csv.writer(f)
        wr.writerow(["image", "x", "y", "name"])
        rows = good[:7] + bad[:3] + good[7:] + bad[3:]
        wr.writerows(rows)
    bad_names = {b[3] for b in bad}
    return path, good, bad_names


def command_masks(folder, good, edges):
    """The headless command's region masks, one run per row: name -> bytes, or None without one."""
    out = os.path.join(folder, "command-" + edges)
    masks = {}
    for image, x, y, name in good:
        r = subprocess.run([COMMAND, os.path.join(folder, image), "--fix", "%d,%d" % (x, y), "--edges", edges,
                            "--out", out, "--prefix", name, "--quiet"], capture_output=True, text=True)
        assert r.returncode in (0, 2), r.stderr
        p = os.path.join(out, name + "_region_1.png")
        masks[name] = open(p, "rb").read() if os.path.exists(p) else None
    return masks


def results_of(out):
    with open(os.path.join(out, "results.csv"), newline="") as f:
        rows = list(csv.DictReader(f))
    return rows


def check_outputs(out, good, expected, manifest_rows):
    """Every manifest row has exactly one results line; every good row's mask is the command's."""
    lines = results_of(out)
    numbers = [int(r["row"]) for r in lines]
    assert numbers == list(range(1, manifest_rows + 1)), numbers  # once, in manifest order
    by_name = {}
    for r in sorted(lines, key=lambda r: int(r["row"])):
        by_name.setdefault(r["name"], r)  # a later row with a used name is a bad row
    for image, x, y, name in good:
        line = by_name[name]
        mask = os.path.join(out, name + ".png")
        if expected[name] is None:
            assert line["status"] == "no_region" and not os.path.exists(mask)
        else:
            assert line["status"] == "ok", line
            assert open(mask, "rb").read() == expected[name], name
            m = cv2.imread(mask, cv2.IMREAD_UNCHANGED)
            assert int(line["area"]) == np.count_nonzero(m)
            bx, by, bw, bh = (int(line[k]) for k in ("bbox_x", "bbox_y", "bbox_width", "bbox_height"))
            ys, xs = np.nonzero(m)
            assert (bx, by, bx + bw - 1, by + bh - 1) == (xs.min(), ys.min(), xs.max(), ys.max())
            assert float(line["seconds"]) > 0
    leftovers = [f for f in os.listdir(out) if f.startswith(".")]
    assert leftovers == []
    return lines


@pytest.fixture(scope="module")
def sobel_data(tmp_path_factory):
    folder = str(tmp_path_factory.mktemp("batch"))
    manifest, good, bad_names = make_data(folder)
    return folder, manifest, good, bad_names, command_masks(folder, good, "sobel")


def test_two_workers_give_the_commands_masks_and_report_bad_rows(sobel_data):
    folder, manifest, good, bad_names, expected = sobel_data
    out = os.path.join(folder, "out")
    assert sum(v is not None for v in expected.values()) >= 10  # the scenes do give regions
    log = open(os.path.join(folder, "log.txt"), "w+")
    s = polarcut_batch.run(manifest, out, workers=2, edges="sobel", processes=False, progress_every=5, log=log)
    n = len(good) + len(bad_names)
    assert s["rows"] == n and s["skipped"] == 0
    assert s["error"] == len(bad_names) and s["ok"] + s["no_region"] == len(good)
    lines = check_outputs(out, good, expected, n)
    errors = {r["name"]: r["error"] for r in lines if r["status"] == "error"}
    assert set(errors) == bad_names
    expected_words = {"gone": "No such file", "outside": "outside the 64x48 image",
                      "negative": "outside the 64x48 image", "word": "not an integer",
                      "obj00": "already used by row", "sub/dir": "plain name", "undecodable": "cannot decode",
                      "dicom": "cannot decode"}
    for name, words in expected_words.items():
        assert words in errors[name], (name, errors[name])
    assert not os.path.exists(os.path.join(out, "gone.png"))
    log.seek(0)
    progress = log.read()
    assert "%d/%d rows done" % (n, n) in progress and "5/%d rows done" % n in progress

    # a rerun does nothing more than retry the failed rows: each row still once
    s2 = polarcut_batch.run(manifest, out, workers=2, edges="sobel", processes=False, progress_every=0)
    assert s2["skipped"] == len(good) and s2["error"] == len(bad_names) and s2["ok"] == 0
    check_outputs(out, good, expected, n)


def test_rerun_redoes_a_corrupt_mask_and_drops_a_cut_line(sobel_data):
    folder, manifest, good, bad_names, expected = sobel_data
    out = os.path.join(folder, "out-damaged")
    polarcut_batch.run(manifest, out, workers=1, edges="sobel", processes=False, progress_every=0)
    n = len(good) + len(bad_names)
    # a mask cut short, a mask gone, and a results line cut short by an interruption
    with open(os.path.join(out, "obj03.png"), "r+b") as f:
        f.truncate(40)
    os.remove(os.path.join(out, "obj05.png"))
    with open(os.path.join(out, "results.csv"), "a") as f:
        f.write("7,obj06,%s,1" % os.path.join(folder, "img06.png"))
    # and the half-written temporary files of a mask and of the results that a kill left behind
    for stale in (".obj05.png.4242.tmp", ".results.csv.4243.tmp"):
        with open(os.path.join(out, stale), "wb") as f:
            f.write(b"\x89PN")
    s = polarcut_batch.run(manifest, out, workers=1, edges="sobel", processes=False, progress_every=0)
    assert s["ok"] == 2 and s["skipped"] == len(good) - 2
    check_outputs(out, good, expected, n)


def test_manifest_errors_end_the_run_with_status_1(tmp_path):
    cases = [("image,x\na.png,1\n", "lacks the column(s) y"),
             ("image,x,y,colour\na.png,1,2,red\n", "unknown column(s) 'colour'"),
             ("", "is empty")]
    for text, words in cases:
        m = tmp_path / "m.csv"
        m.write_text(text)
        r = subprocess.run([LAUNCHER, str(m), "--out", str(tmp_path / "o")], capture_output=True, text=True)
        assert r.returncode == 1 and words in r.stderr, (text, r.stderr)
    r = subprocess.run([LAUNCHER, str(tmp_path / "none.csv"), "--out", str(tmp_path / "o")],
                       capture_output=True, text=True)
    assert r.returncode == 1 and "cannot read the manifest" in r.stderr


def test_a_second_run_into_a_locked_folder_is_refused(tmp_path):
    import fcntl
    m = tmp_path / "m.csv"
    m.write_text("image,x,y\na.png,1,2\n")
    out = tmp_path / "o"
    out.mkdir()
    fd = os.open(str(out), os.O_RDONLY)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX)  # as a run in progress holds it
        r = subprocess.run([LAUNCHER, str(m), "--out", str(out)], capture_output=True, text=True)
    finally:
        os.close(fd)
    assert r.returncode == 1 and "another polarcut-batch is writing into" in r.stderr, r.stderr
    assert not (out / "results.csv").exists()


def test_killed_run_resumes_with_each_row_once(tmp_path):
    folder = str(tmp_path)
    manifest, good, bad_names = make_data(folder, w=96, h=72)
    expected = command_masks(folder, good, "cgtg")
    out = os.path.join(folder, "out")
    n = len(good) + len(bad_names)
    p = subprocess.Popen([LAUNCHER, manifest, "--out", out, "--workers", "2", "--progress-every", "1"],
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    results = os.path.join(out, "results.csv")
    deadline = time.time() + 120
    try:
        while time.time() < deadline and p.poll() is None:
            if os.path.exists(results):
                done = [r for r in results_of(out) if r["status"] == "ok"]
                if len(done) >= 3:
                    break
            time.sleep(0.05)
    finally:
        os.killpg(p.pid, signal.SIGKILL)  # the command and its cluster's workers
        p.wait()
    assert p.returncode == -signal.SIGKILL  # killed midway, not finished
    first = results_of(out)
    assert 3 <= len(first) < n
    r = subprocess.run([LAUNCHER, manifest, "--out", out, "--workers", "2"], capture_output=True, text=True,
                       timeout=300)
    assert r.returncode == 2, r.stderr  # the bad rows
    assert "%d already done" % len([x for x in first if x["status"] != "error"]) in r.stderr
    check_outputs(out, good, expected, n)


def test_runs_on_an_existing_scheduler(sobel_data):
    from dask.distributed import LocalCluster
    from distributed.diagnostics.plugin import SchedulerPlugin
    folder, manifest, good, bad_names, expected = sobel_data
    out = os.path.join(folder, "out-scheduler")

    class Finished(SchedulerPlugin):
        """The keys of the tasks the cluster's workers finished."""
        def __init__(self):
            self.keys = set()

        def transition(self, key, start, finish, *args, **kwargs):
            if finish == "memory":
                self.keys.add(key)

    finished = Finished()
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=False, protocol="tcp://",
                      dashboard_address=None) as cluster:
        cluster.scheduler.add_plugin(finished)
        r = subprocess.run([LAUNCHER, manifest, "--out", out, "--scheduler", cluster.scheduler_address,
                            "--edges", "sobel"], capture_output=True, text=True, timeout=300)
    assert r.returncode == 2, r.stderr
    # one task per image with rows that reach a worker: 12 scenes, the missing, the undecodable
    # and the DICOM file
    tasks = [k for k in finished.keys if str(k).startswith("process_image-")]
    assert len(tasks) == 15, finished.keys
    check_outputs(out, good, expected, len(good) + len(bad_names))


def test_cues_from_a_second_image_give_the_commands_masks(tmp_path):
    """Rows with a next frame or a right view: the cue computed as the command computes it."""
    folder = str(tmp_path)
    rng = np.random.RandomState(5)
    cells = rng.randint(0, 256, (24, 32)).astype(np.uint8)
    background = cv2.cvtColor(cv2.resize(cells, (128, 96), interpolation=cv2.INTER_NEAREST), cv2.COLOR_GRAY2BGR)
    block = cv2.cvtColor(cv2.resize(rng.randint(0, 256, (10, 10)).astype(np.uint8), (40, 40),
                                    interpolation=cv2.INTER_NEAREST), cv2.COLOR_GRAY2BGR)

    def frame(dx, dy):
        img = background.copy()
        img[28 + dy:68 + dy, 44 + dx:84 + dx] = block
        return img

    for name, img in (("first", frame(0, 0)), ("next", frame(5, -3)), ("right", frame(-6, 0)),
                      ("small", frame(0, 0)[:48, :64])):
        cv2.imwrite(os.path.join(folder, name + ".png"), img)
    manifest = os.path.join(folder, "manifest.csv")
    with open(manifest, "w", newline="") as f:
        wr = csv.writer(f)
        wr.writerow(["image", "x", "y", "next_frame", "right", "name"])
        wr.writerows([("first.png", 64, 48, "next.png", "", "moving"), ("first.png", 64, 48, "", "right.png", "near"),
                      ("first.png", 64, 48, "small.png", "", "wrongsize")])
    out = os.path.join(folder, "out")
    s = polarcut_batch.run(manifest, out, workers=1, edges="sobel", processes=False, progress_every=0)
    lines = {r["name"]: r for r in results_of(out)}
    assert lines["wrongsize"]["status"] == "error"
    assert "next frame" in lines["wrongsize"]["error"] and "64x48, the image 128x96" in lines["wrongsize"]["error"]
    for name, option, second in (("moving", "--next-frame", "next.png"), ("near", "--right", "right.png")):
        r = subprocess.run([COMMAND, os.path.join(folder, "first.png"), "--fix", "64,48", "--edges", "sobel",
                            option, os.path.join(folder, second), "--out", os.path.join(folder, "command"),
                            "--prefix", name, "--quiet"], capture_output=True, text=True)
        assert r.returncode == 0, r.stderr
        assert lines[name]["status"] == "ok", lines[name]
        expected = open(os.path.join(folder, "command", name + "_region_1.png"), "rb").read()
        assert open(os.path.join(out, name + ".png"), "rb").read() == expected, name
    assert s is not None


def _exif_tiff(orientation):
    """A big-endian TIFF structure (EXIF's body) whose one entry states `orientation`."""
    return (b"MM\x00\x2a" + struct.pack(">I", 8) + struct.pack(">H", 1)
            + struct.pack(">HHIHH", 0x0112, 3, 1, orientation, 0) + struct.pack(">I", 0))


def _jpeg_with_orientation(img, orientation):
    jpeg = cv2.imencode(".jpg", img, [cv2.IMWRITE_JPEG_QUALITY, 95])[1].tobytes()
    app1 = b"Exif\x00\x00" + _exif_tiff(orientation)
    return jpeg[:2] + b"\xff\xe1" + struct.pack(">H", len(app1) + 2) + app1 + jpeg[2:]


def _png_with_orientation(img, orientation):
    png = cv2.imencode(".png", img)[1].tobytes()
    body = b"eXIf" + _exif_tiff(orientation)
    chunk = struct.pack(">I", len(body) - 4) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    return png[:33] + chunk + png[33:]  # after the signature and IHDR


def test_every_image_gives_the_commands_region_or_refusal(tmp_path):
    """Images the batch runner once decoded its own way: each row gives the command's mask, or the
    command's refusal as its error."""
    folder = str(tmp_path)
    img, _ = scene(3)
    jpeg = cv2.imencode(".jpg", img, [cv2.IMWRITE_JPEG_QUALITY, 95])[1].tobytes()
    files = [  # name, file name, bytes; points are the upright image's centre
        ("png_exif", "turned.png", _png_with_orientation(img, 8)),
        ("jpe", "turned.jpe", _jpeg_with_orientation(img, 6)),
        ("no_extension", "turned", _jpeg_with_orientation(img, 6)),
        ("jpeg_cut_short", "cut.jpg", jpeg[:len(jpeg) * 2 // 3]),
        ("grey", "grey.png", cv2.imencode(".png", cv2.cvtColor(img, cv2.COLOR_BGR2GRAY))[1].tobytes()),
        ("float_on_0_255", "bright.tiff", cv2.imencode(".tiff", img[:, :, 0].astype(np.float32))[1].tobytes()),
    ]
    upright = {"png_exif": (img.shape[0], img.shape[1]), "jpe": (img.shape[0], img.shape[1]),
               "no_extension": (img.shape[0], img.shape[1])}
    rows = []
    for name, file_name, data in files:
        with open(os.path.join(folder, file_name), "wb") as f:
            f.write(data)
        w, h = upright.get(name, (img.shape[1], img.shape[0]))
        rows.append((file_name, w // 2, h // 2, name))
    manifest = os.path.join(folder, "manifest.csv")
    with open(manifest, "w", newline="") as f:
        csv.writer(f).writerows([("image", "x", "y", "name")] + rows)
    out = os.path.join(folder, "out")
    polarcut_batch.run(manifest, out, workers=1, edges="sobel", processes=False, progress_every=0)
    lines = {r["name"]: r for r in results_of(out)}
    refused = set()
    for file_name, x, y, name in rows:
        path = os.path.join(folder, file_name)
        r = subprocess.run([COMMAND, path, "--fix", "%d,%d" % (x, y), "--edges", "sobel",
                            "--out", os.path.join(folder, "command"), "--prefix", name, "--quiet"],
                           capture_output=True, text=True)
        if r.returncode == 1:
            refused.add(name)
            assert lines[name]["status"] == "error", lines[name]
            assert "polarcut: " + lines[name]["error"] + "\n" == r.stderr, name
            continue
        assert r.returncode == 0, r.stderr
        assert lines[name]["status"] == "ok", lines[name]
        expected = open(os.path.join(folder, "command", name + "_region_1.png"), "rb").read()
        assert open(os.path.join(out, name + ".png"), "rb").read() == expected, name
    assert refused == {"jpeg_cut_short", "float_on_0_255"}
    m = cv2.imread(os.path.join(out, "jpe.png"), cv2.IMREAD_UNCHANGED)
    assert m.shape == (img.shape[1], img.shape[0])  # upright


@pytest.mark.parametrize("resolution,method", [("auto", "refined"), ("full", "polar")])
def test_resolution_as_the_command(tmp_path, resolution, method):
    """A 3-million-pixel image: resolution auto (the default) takes the fast path as the command's
    default does, full the full-resolution path as --resolution full; the masks are the command's."""
    folder = str(tmp_path)
    img, (cx, cy) = scene(1)
    big = cv2.resize(img, (2048, 1536), interpolation=cv2.INTER_NEAREST)
    fx, fy = cx * 32 + 16, cy * 32 + 16
    cv2.imwrite(os.path.join(folder, "big.png"), big)
    manifest = os.path.join(folder, "manifest.csv")
    with open(manifest, "w", newline="") as f:
        f.write("image,x,y,name\nbig.png,%d,%d,big\n" % (fx, fy))
    out = os.path.join(folder, "out")
    kwargs = {} if resolution == "auto" else dict(resolution=resolution)
    s = polarcut_batch.run(manifest, out, workers=1, edges="sobel", method=method, processes=False,
                           progress_every=0, **kwargs)
    assert s["ok"] == 1, results_of(out)
    r = subprocess.run([COMMAND, os.path.join(folder, "big.png"), "--fix", "%d,%d" % (fx, fy), "--edges", "sobel",
                        "--method", method, "--resolution", resolution, "--out", os.path.join(folder, "command"),
                        "--prefix", "big"], capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    assert ("reduced-resolution path" in r.stderr) == (resolution == "auto"), r.stderr
    expected = open(os.path.join(folder, "command", "big_region_1.png"), "rb").read()
    assert open(os.path.join(out, "big.png"), "rb").read() == expected
    with pytest.raises(ValueError, match="resolution must be one of auto, full"):
        polarcut_batch.run(manifest, out, resolution="half")


def test_choices_are_the_library_names_default_first():
    assert set(polarcut_batch.EDGES) == set(polarcut.DETECTORS)
    assert polarcut_batch.METHODS == ("refined", "polar")
    assert set(polarcut_batch.RESOLUTIONS) == set(polarcut.RESOLUTIONS)
    assert (polarcut_batch.EDGES[0], polarcut_batch.RESOLUTIONS[0]) == ("cgtg", "auto")
    for kw, message in ((dict(edges="canny"), "edges must be one of cgtg, bg, sobel"),
                        (dict(method="grabcut"), "method must be one of refined, polar")):
        with pytest.raises(ValueError, match=message):
            polarcut_batch.run("no-manifest.csv", "no-out", **kw)


# ---- options, manifests, Ctrl-C and what reaches the terminal -----------------------------------

@pytest.mark.parametrize("options, message", [
    (["--workers", "0"], "--workers must be at least 1"),  # exited 2 before, the "no region" status
    (["--workers", "two"], "argument --workers: invalid int value: 'two'"),
    (["--threads", "0"], "--threads must be at least 1"),
    (["--max-pixels", "0"], "--max-pixels must be at least 1"),
    (["--progress-every", "-1"], "--progress-every must be at least 0"),
    (["--edges", "canny"], "argument --edges: invalid choice: 'canny'"),
    (["--colour", "red"], "unrecognized arguments: --colour red"),
])
def test_a_bad_option_exits_1(tmp_path, options, message):
    m = tmp_path / "m.csv"
    m.write_text("image,x,y\na.png,1,2\n")
    r = subprocess.run([LAUNCHER, str(m), "--out", str(tmp_path / "o")] + options, capture_output=True, text=True)
    assert r.returncode == 1 and "polarcut-batch: error: " + message in r.stderr, r.stderr
    assert not (tmp_path / "o").exists()


def test_a_missing_out_option_exits_1(tmp_path):
    r = subprocess.run([LAUNCHER, str(tmp_path / "m.csv")], capture_output=True, text=True)
    assert r.returncode == 1 and "the following arguments are required: --out" in r.stderr, r.stderr


@pytest.mark.parametrize("header", [
    "\ufeffimage,x,y,name",  # a byte-order mark, as spreadsheet programs write it (refused before)
    "image,x,y,name",
])
def test_manifest_header_is_read(tmp_path, header):
    img, (cx, cy) = scene(0)
    cv2.imwrite(str(tmp_path / "a.png"), img)
    m = tmp_path / "m.csv"
    m.write_bytes(("%s\na.png,%d,%d,one\n" % (header, cx, cy)).encode("utf-8"))
    s = polarcut_batch.run(str(m), str(tmp_path / "o"), workers=1, edges="sobel", processes=False, progress_every=0)
    assert s["ok"] == 1, results_of(str(tmp_path / "o"))
    assert [r["name"] for r in results_of(str(tmp_path / "o"))] == ["one"]


def test_ctrl_c_prints_one_line_exits_130_and_the_rerun_resumes(tmp_path):
    folder = str(tmp_path)
    manifest, good, bad_names = make_data(folder, w=96, h=72)
    expected = command_masks(folder, good, "cgtg")
    out = os.path.join(folder, "out")
    n = len(good) + len(bad_names)
    # the whole process group, as a terminal sends Ctrl-C
    p = subprocess.Popen([LAUNCHER, manifest, "--out", out, "--workers", "2", "--progress-every", "1"],
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, start_new_session=True)
    try:
        for line in p.stderr:
            if " rows done " in line and int(line.split()[1].split("/")[0]) >= 9:
                break  # the rows refused by the manifest and a few images done
        os.killpg(p.pid, signal.SIGINT)
        rest = p.communicate(timeout=60)[1]
    finally:
        if p.poll() is None:
            os.killpg(p.pid, signal.SIGKILL)
            p.wait()
    assert p.returncode == 130, rest
    lines = [x for x in rest.splitlines() if " rows done " not in x]
    assert lines == ["polarcut-batch: interrupted; the rows recorded in %s stay done, a rerun does the others"
                     % os.path.join(out, "results.csv")], rest
    first = results_of(out)
    assert len(first) < n
    r = subprocess.run([LAUNCHER, manifest, "--out", out, "--workers", "2"], capture_output=True, text=True,
                       timeout=300)
    assert r.returncode == 2, r.stderr  # the bad rows
    assert "%d already done" % len([x for x in first if x["status"] != "error"]) in r.stderr
    check_outputs(out, good, expected, n)


def png_with_a_bad_text_chunk(path):
    """A PNG that decodes, with a tEXt chunk whose CRC is wrong: libpng prints a warning."""
    import struct
    import zlib
    img, _ = scene(2, 96, 72)
    data = cv2.imencode(".png", img)[1].tobytes()
    text = b"Comment\x00hello"
    chunk = struct.pack(">I", len(text)) + b"tEXt" + text + struct.pack(">I", zlib.crc32(b"tEXt" + text) ^ 1)
    with open(path, "wb") as f:
        f.write(data[:33] + chunk + data[33:])  # after the signature and IHDR


def taken_port_8787():
    """A socket on 127.0.0.1:8787, Dask's default dashboard port, or None when something holds it."""
    import socket
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", 8787))
        s.listen()
        return s
    except OSError:
        s.close()
        return None


@pytest.mark.parametrize("case", ["port 8787 taken", "libpng warns about an image", "a mask cut short on rerun"])
def test_only_polarcut_batch_lines_reach_the_terminal(tmp_path, case):
    """Dask's "Port 8787 is already in use" and libpng's own complaints stayed on standard error before."""
    folder = str(tmp_path)
    img, (cx, cy) = scene(1, 96, 72)
    cv2.imwrite(os.path.join(folder, "a.png"), img)
    png_with_a_bad_text_chunk(os.path.join(folder, "warns.png"))
    manifest = os.path.join(folder, "m.csv")
    with open(manifest, "w") as f:
        f.write("image,x,y,name\na.png,%d,%d,a\n%s\n" % (cx, cy, "warns.png,48,36,warns" if "libpng" in case else ""))
    out = os.path.join(folder, "out")
    command = [LAUNCHER, manifest, "--out", out, "--workers", "1", "--edges", "sobel"]
    held = taken_port_8787() if "8787" in case else None
    try:
        r = subprocess.run(command, capture_output=True, text=True, timeout=300)
        if "mask" in case:
            with open(os.path.join(out, "a.png"), "r+b") as f:
                f.truncate(40)
            r = subprocess.run(command, capture_output=True, text=True, timeout=300)
    finally:
        if held is not None:
            held.close()
    assert r.returncode in (0, 2), r.stderr
    assert all(line.startswith("polarcut-batch: ") for line in r.stderr.splitlines()), r.stderr
    assert results_of(out)[0]["status"] == "ok"
    if "mask" in case:
        assert "1 ok" in r.stderr and "0 already done" in r.stderr  # the damaged mask redone


# ---- inside and outside points ------------------------------------------------------------------

from pointcases import CASES, SCENE  # noqa: E402


def _cell(points):
    return ";".join("%d %d" % p for p in points)


@pytest.mark.parametrize("method, launcher", [("refined", True), ("polar", False)])
def test_every_point_case_gives_the_modules_mask_or_the_librarys_refusal(tmp_path, method, launcher):
    """The shared table of points as manifest rows (worker processes through the command, or
    threads of this process): each row's mask is the module's region with the runner's maps and
    options, or its error the library's refusal; the results line counts the row's points."""
    manifest = tmp_path / "m.csv"
    with open(manifest, "w", newline="") as f:
        wr = csv.writer(f)
        wr.writerow(["image", "x", "y", "name", "inside", "outside"])
        for c in CASES:
            wr.writerow([SCENE, c["fix"][0], c["fix"][1], c["name"], _cell(c["inside"]), _cell(c["outside"])])
    out = str(tmp_path / "out")
    if launcher:
        r = subprocess.run([LAUNCHER, str(manifest), "--out", out, "--workers", "1", "--method", method],
                           capture_output=True, text=True, timeout=300)
        assert r.returncode == 2, r.stderr  # the refused rows
    else:
        polarcut_batch.run(str(manifest), out, workers=1, method=method, processes=False, progress_every=0)
    lines = {r["name"]: r for r in results_of(out)}
    assert [int(lines[c["name"]]["row"]) for c in CASES] == list(range(1, len(CASES) + 1))
    boundary = polarcut.boundary(polarcut.read_image(SCENE), edges="cgtg", resolution="auto")
    for c in CASES:
        line = lines[c["name"]]
        assert (line["inside"], line["outside"]) == (str(len(c["inside"])), str(len(c["outside"]))), line
        if c["error"] is not None:
            assert (line["status"], line["error"]) == ("error", c["error"]), line
            assert not os.path.exists(os.path.join(out, c["name"] + ".png"))
            continue
        expected = polarcut.segment(boundary, c["fix"], method=method, inside=c["inside"],
                                    outside=c["outside"]).filled_mask
        assert line["status"] == "ok", line
        mask = cv2.imread(os.path.join(out, c["name"] + ".png"), cv2.IMREAD_UNCHANGED)
        assert mask.dtype == np.uint8 and np.array_equal(mask, expected), c["name"]
        assert int(line["area"]) == np.count_nonzero(expected)


@pytest.mark.parametrize("header, cells, counts", [
    ("image,x,y,name", "", ("0", "0")),  # no such columns: no points
    ("image,x,y,name,inside,outside", ",,", ("0", "0")),  # empty cells
    ("image,x,y,name,outside,inside", ",,84 24", ("1", "0")),  # the columns in any order
    ("image,x,y,name,inside,outside", ", 84 24 ; 60  24 ,10 60", ("2", "1")),  # spaces around the numbers
    ("image,x,y,name,inside", ",+84 24", ("1", "0")),
])
def test_the_results_line_counts_the_points(tmp_path, header, cells, counts):
    manifest = tmp_path / "m.csv"
    manifest.write_text("%s\n%s,24,24,body%s\n" % (header, SCENE, cells))
    out = str(tmp_path / "out")
    s = polarcut_batch.run(str(manifest), out, workers=1, edges="sobel", processes=False, progress_every=0)
    assert s["ok"] == 1, results_of(out)
    (line,) = results_of(out)
    assert (line["inside"], line["outside"]) == counts
    assert list(line) == polarcut_batch.RESULT_COLUMNS


def _malformed(column, cell, number, point):
    return "%s '%s': point %d '%s' is not two integers 'x y' (points are separated by ';')" % (
        column, cell, number, point)


@pytest.mark.parametrize("inside, outside, message", [
    ("84", "", _malformed("inside", "84", 1, "84")),
    ("84 24 7", "", _malformed("inside", "84 24 7", 1, "84 24 7")),
    # a comma is the manifest's separator: a row of too many fields, its cells shifted
    ("84,24", "", "the row has 7 fields, the header 6; " + _malformed("inside", "84", 1, "84") + "; "
     + _malformed("outside", "24", 1, "24")),
    ("", "10 60;", _malformed("outside", "10 60;", 2, "")),
    ("84 24;;60 24", "", _malformed("inside", "84 24;;60 24", 2, "")),
    ("", "10.5 60", _malformed("outside", "10.5 60", 1, "10.5 60")),
    ("84 y", "", _malformed("inside", "84 y", 1, "84 y")),
    ("84 24", "1e2 3", _malformed("outside", "1e2 3", 1, "1e2 3")),
    ("84 24 ; x", "; 10 60", _malformed("inside", "84 24 ; x", 2, "x") + "; "
     + _malformed("outside", "; 10 60", 1, "")),
])
def test_a_malformed_point_is_refused_in_its_rows_line(tmp_path, inside, outside, message):
    """A malformed cell fails its own row (named in its results line, its points uncounted), as
    another bad value does; the rows around it are segmented."""
    manifest = tmp_path / "m.csv"
    manifest.write_text("image,x,y,name,inside,outside\n%s,24,24,before,,\n%s,24,24,bad,%s,%s\n%s,40,56,after,,80 56\n"
                        % (SCENE, SCENE, inside, outside, SCENE))
    out = str(tmp_path / "out")
    s = polarcut_batch.run(str(manifest), out, workers=1, edges="sobel", processes=False, progress_every=0)
    assert (s["ok"], s["error"]) == (2, 1), results_of(out)
    before, bad, after = results_of(out)
    assert (bad["row"], bad["name"], bad["status"]) == ("2", "bad", "error")
    assert bad["error"] == message
    assert (bad["inside"] == "") == ("inside '" in message) and (bad["outside"] == "") == ("outside '" in message)
    assert not os.path.exists(os.path.join(out, "bad.png"))
    assert (before["status"], after["status"], after["outside"]) == ("ok", "ok", "1")
