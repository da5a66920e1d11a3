"""polarcut_batch: segments every row of a manifest (image, fixation point, optional cues) with
the polarcut module, on a Dask cluster: a LocalCluster sized to this machine's cores, or an
existing scheduler.

Manifest: a CSV file (UTF-8, with or without a byte-order mark) with a header. Columns `image`,
`x`, `y` (required), then optional `next_frame`, `right`, `flow`, `name`, `inside`, `outside`
(correction points of the row's region, written `x y` and separated by `;`, for example
`120 40;133 52`; empty or absent: none). Paths are taken as
written, relative ones from the manifest's folder. Images are read as the headless command reads
them (polarcut.read_image: upright by their EXIF orientation, JPEGs decoded strictly, grey and alpha
made colour), so a row gives the command's region or the command's refusal. `name` (a plain name
without `/`) names the row's mask; without it the mask is
named `<image base name>_row<N>`, N the row's number from 1 (the header is row 0).

Outputs in the output folder: per row with a region the mask `<name>.png` (the same bytes as the
headless command's `<name>_region_1.png` for that image and point; with points, the module's region
cut with them), and one line per row in `results.csv`: row, name, image, x, y, inside and outside
(the counts of the row's points), status (`ok`, `no_region`, `error`), area (pixels), the bounding
box, seconds, error message. Each mask is written to a temporary file and renamed (a run removes
the temporary files a killed one left); the results file is appended by this process only, one
line at a time, flushed and synced. A row is
done when its line is present and, for `ok`, its mask decodes; a rerun does only the rows that are
not done (and retries the rows that failed), so each row has one line. Once a run has given every
row its line, the results file is rewritten in manifest order.

Exit status: 0 every row gave a region, 2 some rows gave none or failed, 1 a bad option or a
manifest that cannot be used, 130 interrupted (Ctrl-C: one line; a rerun resumes).

Tasks are per image (rows with the same image and cue files): the image's boundary map is made once
for all its rows.
"""
import argparse
import csv
import io
import os
import signal
import sys
import threading
import time

import polarcut

MANIFEST_COLUMNS = ["image", "x", "y", "next_frame", "right", "flow", "name", "inside", "outside"]
REQUIRED_COLUMNS = ["image", "x", "y"]
POINT_COLUMNS = ["inside", "outside"]
RESULT_COLUMNS = ["row", "name", "image", "x", "y", "inside", "outside", "status", "area", "bbox_x", "bbox_y",
                  "bbox_width", "bbox_height", "seconds", "error"]
RESULTS_FILE = "results.csv"


def _default_first(names, default):
    return (default,) + tuple(n for n in names if n != default)


# the choices as the library names them, the default first
EDGES = _default_first(polarcut.DETECTORS, "cgtg")
METHODS = _default_first(polarcut.METHODS, "refined")
RESOLUTIONS = _default_first(polarcut.RESOLUTIONS, "auto")
DEFAULT_MAX_PIXELS = polarcut.DEFAULT_MAX_PIXELS  # the headless command's --max-pixels default


class ManifestError(ValueError):
    """The manifest as a whole cannot be used (unreadable, no header, unknown columns)."""


# ---- the manifest ------------------------------------------------------------------------------

def _name_problem(name):
    if name in ("", ".", ".."):
        return "name '%s' is not a file name" % name
    if "/" in name or "\\" in name or "\0" in name:
        return "name '%s' must be a plain name without '/'" % name
    if name.startswith("."):
        return "name '%s' must not start with '.'" % name
    if len(name.encode()) > 200:
        return "name is longer than 200 bytes"
    if name == os.path.splitext(RESULTS_FILE)[0]:
        return "name '%s' is reserved" % name
    return None


def _parse_int(text):
    t = text.strip()
    body = t[1:] if t[:1] in "+-" else t
    if not body.isdigit() or not body.isascii():
        raise ValueError
    return int(t)


def _parse_points(column, text):
    """The points of a manifest cell, `x y` separated by `;` (`120 40;133 52`), as a list of
    (x, y); an empty cell is no point. Raises ValueError with the message of the row's error."""
    if not text.strip():
        return []
    points = []
    for number, part in enumerate(text.split(";"), 1):
        xy = part.split()
        try:
            if len(xy) != 2:
                raise ValueError
            points.append((_parse_int(xy[0]), _parse_int(xy[1])))
        except ValueError:
            raise ValueError("%s '%s': point %d '%s' is not two integers 'x y' (points are separated by ';')"
                             % (column, text.strip(), number, part.strip()))
    return points


def read_manifest(path):
    """The manifest's rows: a list of dicts with `row` (number from 1), `image`, `x`, `y`,
    `next_frame`, `right`, `flow` (absolute paths or None), `name`, `inside`, `outside` (lists of
    (x, y); None when the cell is malformed) and `error` (None, or why the row cannot be done).
    Raises ManifestError when the file as a whole cannot be used."""
    try:
        # utf-8-sig: a byte-order mark (as spreadsheet programs write one) is not part of the header
        with open(path, newline="", encoding="utf-8-sig") as f:
            text = f.read()
    except (OSError, UnicodeDecodeError) as e:
        raise ManifestError("cannot read the manifest '%s': %s" % (path, e))
    reader = csv.reader(io.StringIO(text))
    try:
        header = next(reader)
    except StopIteration:
        raise ManifestError("the manifest '%s' is empty" % path)
    except csv.Error as e:
        raise ManifestError("the manifest '%s' is not CSV: %s" % (path, e))
    header = [h.strip() for h in header]
    unknown = [h for h in header if h not in MANIFEST_COLUMNS]
    if unknown:
        raise ManifestError("the manifest's header has unknown column(s) %s; the columns are %s"
                            % (", ".join(repr(u) for u in unknown), ", ".join(MANIFEST_COLUMNS)))
    missing = [c for c in REQUIRED_COLUMNS if c not in header]
    if missing:
        raise ManifestError("the manifest's header lacks the column(s) %s" % ", ".join(missing))
    if len(set(header)) != len(header):
        raise ManifestError("the manifest's header names a column twice")
    base = os.path.dirname(os.path.abspath(path))
    rows, names = [], {}
    number = 0
    while True:
        try:
            fields = next(reader)
        except StopIteration:
            break
        except csv.Error as e:
            raise ManifestError("the manifest '%s' is not CSV after row %d: %s" % (path, number, e))
        if not fields or all(not f.strip() for f in fields):
            continue
        number += 1
        row = {"row": number, "error": None}
        cells = dict(zip(header, fields))
        for c in MANIFEST_COLUMNS:
            v = cells.get(c, "").strip()
            row[c] = v or None
        for c in ("image", "next_frame", "right", "flow"):
            if row[c] is not None:
                row[c] = os.path.normpath(os.path.join(base, row[c]))
        if row["name"] is None:
            stem = os.path.splitext(os.path.basename(row["image"] or "row"))[0] or "row"
            row["name"] = "%s_row%d" % (stem.lstrip(".") or "row", number)
        problems = []
        if len(fields) != len(header):
            problems.append("the row has %d fields, the header %d" % (len(fields), len(header)))
        if row["image"] is None:
            problems.append("no image")
        for c in ("x", "y"):
            try:
                row[c] = _parse_int(cells.get(c, ""))
            except ValueError:
                problems.append("%s '%s' is not an integer" % (c, cells.get(c, "").strip()))
                row[c] = None
        for c in POINT_COLUMNS:
            try:
                row[c] = _parse_points(c, cells.get(c, ""))
            except ValueError as e:
                problems.append(str(e))
                row[c] = None
        if row["next_frame"] is not None and row["flow"] is not None:
            problems.append("give at most one of next_frame and flow")
        p = _name_problem(row["name"])
        if p:
            problems.append(p)
        elif row["name"] in names:
            problems.append("name '%s' is already used by row %d" % (row["name"], names[row["name"]]))
        else:
            names[row["name"]] = number
        if problems:
            row["error"] = "; ".join(problems)
        rows.append(row)
    return rows


# ---- the work of one image (runs on a worker) ---------------------------------------------------

def _write_atomic(path, data):
    tmp = os.path.join(os.path.dirname(path), ".%s.%d.tmp" % (os.path.basename(path), os.getpid()))
    try:
        with open(tmp, "wb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
        os.replace(tmp, path)
    finally:
        if os.path.exists(tmp):
            os.remove(tmp)


def _region_of(polarcut_region):
    """The command's region mask of a segmentation (its outer contour filled) and its box, or None."""
    import cv2
    mask = polarcut_region.filled_mask
    if mask is None:
        return None, None
    return mask, cv2.boundingRect(polarcut_region.contour.reshape(-1, 1, 2))


def process_image(task):
    """Segments the rows of one image (`task`: image, cue paths, rows, out, edges, threads) and
    writes their masks; returns one result dict per row. Never raises for bad input."""
    import cv2
    import numpy as np
    # a worker segments and ends: freed maps are reused (Dask's nanny starts it with a trim
    # threshold of 64 kB, which maps every map of a 640 x 480 image afresh: 1.7 times slower)
    polarcut.keep_freed_memory_for_reuse()
    if task.get("threads"):
        cv2.setNumThreads(int(task["threads"]))
    t0 = time.perf_counter()
    results = []
    rows = task["rows"]

    def failed(row, message, seconds=0.0):
        return dict(row=row["row"], status="error", area="", bbox=None, seconds=seconds, error=message)

    try:
        # every image read as the headless command reads it
        max_pixels = task.get("max_pixels", DEFAULT_MAX_PIXELS)
        img = polarcut.read_image(task["image"], max_pixels=max_pixels)
        h, w = img.shape[:2]
        cues = {}
        for key, what in (("next_frame", "next frame"), ("right", "right view")):
            if task.get(key):
                second = polarcut.read_image(task[key], max_pixels=max_pixels, what=what)
                if second.shape[:2] != (h, w):
                    raise ValueError("%s '%s' is %dx%d, the image %dx%d" % (
                        what, task[key], second.shape[1], second.shape[0], w, h))
                cues[key] = second
        if task.get("flow"):
            f = task["flow"]
            if not os.path.isfile(f):
                raise ValueError("cannot read the flow file '%s': no such file" % f)
            cues["flow"] = polarcut.read_flo(f, w, h) if f.lower().endswith(".flo") \
                else polarcut.read_flow_text(f, w, h)
        boundary = polarcut.boundary(img, edges=task["edges"], resolution=task.get("resolution", "auto"), **cues)
    except (ValueError, MemoryError, OSError) as e:
        return [failed(r, str(e)) for r in rows]
    shared = (time.perf_counter() - t0) / max(1, len(rows))
    for r in rows:
        ts = time.perf_counter()
        try:
            x, y = r["x"], r["y"]
            if not (0 <= x < w and 0 <= y < h):
                raise ValueError("fixation (%d,%d) is outside the %dx%d image" % (x, y, w, h))
            mask, box = _region_of(polarcut.segment(boundary, (x, y), method=task["method"],
                                                    inside=r["inside"], outside=r["outside"]))
            if mask is None:
                results.append(dict(row=r["row"], status="no_region", area=0, bbox=None,
                                    seconds=shared + time.perf_counter() - ts, error=""))
                continue
            ok, png = cv2.imencode(".png", mask)
            if not ok:
                raise ValueError("cannot encode the mask")
            _write_atomic(os.path.join(task["out"], r["name"] + ".png"), png.tobytes())
            results.append(dict(row=r["row"], status="ok", area=int(np.count_nonzero(mask)), bbox=box,
                                seconds=shared + time.perf_counter() - ts, error=""))
        except (ValueError, MemoryError, OSError) as e:
            results.append(failed(r, str(e), shared + time.perf_counter() - ts))
    return results


# ---- results file and resuming ------------------------------------------------------------------

class _stderr_closed:
    """Standard error (the descriptor) goes to /dev/null while the block runs: libpng prints its
    complaints about a damaged file itself ("libpng error: Read Error")."""

    def __enter__(self):
        sys.stderr.flush()
        self.saved = os.dup(2)
        null = os.open(os.devnull, os.O_WRONLY)
        os.dup2(null, 2)
        os.close(null)

    def __exit__(self, *exc):
        os.dup2(self.saved, 2)
        os.close(self.saved)
        return False


def _mask_valid(path):
    import cv2
    if not os.path.isfile(path):
        return False
    with _stderr_closed():  # a mask cut short by a kill is redone, not reported
        m = cv2.imread(path, cv2.IMREAD_UNCHANGED)
    return m is not None and m.ndim == 2


def completed_rows(out, rows):
    """Row numbers whose outputs in `out` are complete: a well-formed results line for the same
    row and name, and for `ok` a mask that decodes. The results file is rewritten (atomically)
    without every other line: a line cut short by an interruption, failed rows (retried), lines
    of rows that are no longer in the manifest, repeats."""
    path = os.path.join(out, RESULTS_FILE)
    if not os.path.exists(path):
        return set()
    with open(path, "rb") as f:
        data = f.read()
    text = data.decode("utf-8", errors="replace")
    lines = text.split("\n")
    complete = lines[:-1]  # the last piece has no newline: an interrupted write
    by_number = {r["row"]: r for r in rows}
    kept, done = [], set()
    for line in complete[1:] if complete and complete[0] == ",".join(RESULT_COLUMNS) else complete:
        try:
            fields = next(csv.reader([line]))
        except (csv.Error, StopIteration):
            continue
        if len(fields) != len(RESULT_COLUMNS):
            continue
        rec = dict(zip(RESULT_COLUMNS, fields))
        try:
            number = int(rec["row"])
        except ValueError:
            continue
        r = by_number.get(number)
        if r is None or rec["name"] != r["name"] or number in done:
            continue
        if rec["status"] == "ok" and _mask_valid(os.path.join(out, r["name"] + ".png")):
            pass
        elif rec["status"] == "no_region" and r["error"] is None:
            pass
        else:
            continue
        done.add(number)
        kept.append(line)
    new = "\n".join([",".join(RESULT_COLUMNS)] + kept) + "\n"
    if new.encode("utf-8") != data:
        _write_atomic(path, new.encode("utf-8"))
    return done


class ResultsFile:
    """The results CSV, appended one synced line at a time."""

    def __init__(self, out):
        path = os.path.join(out, RESULTS_FILE)
        fresh = not os.path.exists(path) or os.path.getsize(path) == 0
        self.f = open(path, "a", newline="", encoding="utf-8")
        if fresh:
            self._write(",".join(RESULT_COLUMNS) + "\n")

    def _write(self, text):
        self.f.write(text)
        self.f.flush()
        os.fsync(self.f.fileno())

    def add(self, row, result):
        box = result.get("bbox") or ("", "", "", "")
        buf = io.StringIO()
        csv.writer(buf, lineterminator="\n").writerow([
            row["row"], row["name"], row["image"] or "",
            "" if row["x"] is None else row["x"], "" if row["y"] is None else row["y"],
            "" if row["inside"] is None else len(row["inside"]), "" if row["outside"] is None else len(row["outside"]),
            result["status"], result["area"], box[0], box[1], box[2], box[3],
            "%.4f" % result["seconds"], (result.get("error") or "").replace("\n", " ")])
        self._write(buf.getvalue())

    def close(self):
        self.f.close()


# ---- the run ------------------------------------------------------------------------------------

def local_cores():
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def run(manifest, out, workers=None, scheduler=None, edges="cgtg", method="refined", threads=None,
        progress_every=10, processes=True, max_pixels=DEFAULT_MAX_PIXELS, log=None, resolution="auto"):
    """Segments every row of `manifest` not yet done in `out`. Without `scheduler` a LocalCluster
    of `workers` single-threaded processes (default: one per core) does the work; with it the
    Dask scheduler at that address (its workers must reach the same paths and import this module).
    `threads`: the library's thread count in each worker (default 1 locally, untouched on a
    cluster). `resolution`: "auto" (images of more than 2 million pixels take the fast
    reduced-resolution path, as the headless command's default) or "full". Returns a summary dict: rows, skipped (already done), ok, no_region, error.
    Raises ManifestError when the manifest cannot be used, ValueError for bad arguments."""
    log = sys.stderr if log is None else log
    if edges not in EDGES:
        raise ValueError("edges must be one of %s" % ", ".join(EDGES))
    if method not in METHODS:
        raise ValueError("method must be one of %s" % ", ".join(METHODS))
    if resolution not in RESOLUTIONS:
        raise ValueError("resolution must be one of %s" % ", ".join(RESOLUTIONS))
    if workers is not None and workers < 1:
        raise ValueError("workers must be at least 1")
    rows = read_manifest(manifest)
    os.makedirs(out, exist_ok=True)
    out = os.path.abspath(out)
    lock = _lock_folder(out)
    try:
        _remove_stale_temporaries(out)
        summary = _run_rows(rows, out, workers, scheduler, edges, method, threads, progress_every, processes,
                            max_pixels, log, resolution)
        _sort_results(out)
        return summary
    finally:
        os.close(lock)


def _remove_stale_temporaries(out):
    """Removes the temporary files of masks and results that a killed run left half written (named
    as _write_atomic names them); under the folder's lock no other run is writing any."""
    import re
    pattern = re.compile(r"^\..+\.[0-9]+\.tmp$")
    for name in os.listdir(out):
        path = os.path.join(out, name)
        if pattern.match(name) and os.path.isfile(path) and not os.path.islink(path):
            os.remove(path)


def _lock_folder(out):
    """An exclusive lock on the output folder itself, held for the run (released by the system if
    the process dies): two runs never append to one results file."""
    import fcntl
    fd = os.open(out, os.O_RDONLY | os.O_DIRECTORY)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        os.close(fd)
        raise ValueError("another polarcut-batch is writing into '%s'" % out)
    return fd


def _run_rows(rows, out, workers, scheduler, edges, method, threads, progress_every, processes, max_pixels, log,
              resolution):
    done = completed_rows(out, rows)
    summary = {"rows": len(rows), "skipped": len(done), "ok": 0, "no_region": 0, "error": 0}
    results = ResultsFile(out)
    t0 = time.perf_counter()
    count = [0]
    todo = [r for r in rows if r["row"] not in done]

    def record(row, result):
        results.add(row, result)
        summary[result["status"]] += 1
        count[0] += 1
        if progress_every and (count[0] % progress_every == 0 or count[0] == len(todo)):
            print("polarcut-batch: %d/%d rows done (%d skipped as already done), %d failed, %.1f s"
                  % (count[0], len(todo), len(done), summary["error"], time.perf_counter() - t0),
                  file=log, flush=True)

    try:
        groups = {}
        for r in todo:
            if r["error"] is not None:
                record(r, dict(row=r["row"], status="error", area="", bbox=None, seconds=0.0, error=r["error"]))
                continue
            key = (r["image"], r["next_frame"], r["right"], r["flow"])
            groups.setdefault(key, []).append(r)
        if not groups:
            return summary
        from dask.distributed import Client, LocalCluster, as_completed
        cluster = None
        if scheduler:
            client = Client(scheduler, timeout=30)
        else:
            n = workers or local_cores()
            # the scheduler's HTTP server on a free loopback port: the default 8787 warns when it
            # is taken ("Port 8787 is already in use"); worker processes started with SIGINT
            # ignored (they keep it), so that Ctrl-C reaches this process alone, which ends them
            with _sigint_ignored():
                cluster = LocalCluster(n_workers=n, threads_per_worker=1, processes=processes,
                                       dashboard_address="127.0.0.1:0", silence_logs=40)
            client = Client(cluster)
            if processes:
                client.register_worker_plugin(_QuietWorkerProcess(), name="polarcut-batch-quiet")
            if threads is None:
                threads = 1
        try:
            tasks = {}
            for (image, next_frame, right, flow), rs in groups.items():
                task = dict(image=image, next_frame=next_frame, right=right, flow=flow, rows=rs, out=out,
                            edges=edges, method=method, threads=threads, max_pixels=max_pixels,
                            resolution=resolution)
                tasks[client.submit(process_image, task, pure=False)] = rs
            for fut in as_completed(list(tasks)):
                rs = tasks[fut]
                try:
                    res = fut.result()
                except Exception as e:  # a worker lost or an unexpected failure: the image's rows
                    res = [dict(row=r["row"], status="error", area="", bbox=None, seconds=0.0,
                                error="the task failed: %s: %s" % (type(e).__name__, e)) for r in rs]
                by_number = {r["row"]: r for r in rs}
                for one in res:
                    record(by_number[one["row"]], one)
        except KeyboardInterrupt:
            _ignore_sigint()  # a second Ctrl-C while the cluster ends would interrupt its ending
            raise
        finally:
            client.close()
            if cluster is not None:
                cluster.close()
    finally:
        results.close()
    return summary


class _QuietWorkerProcess:
    """A worker plugin for the local cluster's worker processes: their standard error goes to
    /dev/null, so that what the image libraries print about a file (libpng's warnings) does not
    reach the terminal; what becomes of each row is in results.csv, and a lost worker is reported
    by this process."""

    def setup(self, worker):
        null = os.open(os.devnull, os.O_WRONLY)
        os.dup2(null, 2)
        os.close(null)


def _on_main_thread():
    return threading.current_thread() is threading.main_thread()


def _ignore_sigint():
    if _on_main_thread():
        signal.signal(signal.SIGINT, signal.SIG_IGN)


class _sigint_ignored:
    """SIGINT ignored while the block runs (on the main thread; elsewhere nothing changes)."""

    def __enter__(self):
        self.previous = signal.signal(signal.SIGINT, signal.SIG_IGN) if _on_main_thread() else None

    def __exit__(self, *exc):
        if self.previous is not None:
            signal.signal(signal.SIGINT, self.previous)
        return False


def _sort_results(out):
    """Rewrites results.csv (atomically) with its lines in manifest order, once every row has one:
    during a run they are in the order rows finish."""
    path = os.path.join(out, RESULTS_FILE)
    with open(path, "rb") as f:
        data = f.read()
    lines = data.decode("utf-8").split("\n")
    header, body = lines[0], [line for line in lines[1:] if line]
    ordered = sorted(body, key=lambda line: int(line.split(",", 1)[0]))
    new = "\n".join([header] + ordered) + "\n"
    if new.encode("utf-8") != data:
        _write_atomic(path, new.encode("utf-8"))


class _ArgumentParser(argparse.ArgumentParser):
    """argparse's parser with status 1 for a bad option, as every refusal of bad input: argparse's
    own 2 is the status of "some rows gave no region"."""

    def error(self, message):
        self.print_usage(sys.stderr)
        self.exit(1, "%s: error: %s\n" % (self.prog, message))


def main(argv=None):
    p = _ArgumentParser(
        prog="polarcut-batch",
        description="Segments every row of a manifest (CSV: image,x,y[,next_frame,right,flow,name,inside,outside]; "
                    "inside and outside: points 'x y' separated by ';') on a "
                    "Dask cluster; writes <name>.png per row and results.csv into --out; a rerun does only "
                    "the rows not yet done.",
        epilog="Exit status: 0 every row gave a region, 2 some rows gave none or failed, 1 a bad option or "
               "manifest, 130 interrupted (a rerun resumes).")
    p.add_argument("manifest")
    p.add_argument("--out", required=True, help="output folder")
    p.add_argument("--workers", type=int, default=None,
                   help="worker processes of the local cluster (default: one per core)")
    p.add_argument("--threads", type=int, default=None,
                   help="library threads per worker (default: 1 locally, unchanged on a cluster)")
    p.add_argument("--in-process", action="store_true",
                   help="local workers as threads of this process instead of worker processes")
    p.add_argument("--scheduler", default=None, help="address of an existing Dask scheduler (tcp://HOST:PORT)")
    p.add_argument("--edges", default="cgtg", choices=EDGES, help="edge detector (default cgtg)")
    p.add_argument("--method", default="refined", choices=METHODS,
                   help="segmentation method, as the headless command's (default refined)")
    p.add_argument("--resolution", default="auto", choices=RESOLUTIONS,
                   help="auto: images of more than 2000000 pixels take the fast reduced-resolution path, as "
                        "the headless command's (default auto); full: always the full-resolution path")
    p.add_argument("--max-pixels", type=int, default=DEFAULT_MAX_PIXELS, help="refuse larger images")
    p.add_argument("--progress-every", type=int, default=10, metavar="N", help="a progress line per N rows")
    p.add_argument("--quiet", action="store_true", help="no progress lines")
    a = p.parse_args(argv)
    if a.workers is not None and a.workers < 1:
        p.error("--workers must be at least 1")
    if a.threads is not None and a.threads < 1:
        p.error("--threads must be at least 1")
    if a.max_pixels < 1:
        p.error("--max-pixels must be at least 1")
    if a.progress_every < 0:
        p.error("--progress-every must be at least 0")
    try:
        s = run(a.manifest, a.out, workers=a.workers, scheduler=a.scheduler, edges=a.edges, method=a.method,
                threads=a.threads, progress_every=0 if a.quiet else a.progress_every, max_pixels=a.max_pixels,
                processes=not a.in_process, resolution=a.resolution)
    except (ManifestError, ValueError, OSError) as e:
        print("polarcut-batch: error: %s" % e, file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print("polarcut-batch: interrupted; the rows recorded in %s stay done, a rerun does the others"
              % os.path.join(a.out, RESULTS_FILE), file=sys.stderr)
        return 130
    if not a.quiet:
        print("polarcut-batch: %d rows: %d ok, %d without a region, %d failed, %d already done"
              % (s["rows"], s["ok"], s["no_region"], s["error"], s["skipped"]), file=sys.stderr)
    return 0 if s["error"] == 0 and s["no_region"] == 0 else 2


if __name__ == "__main__":
    # run from the imported module, so that tasks name its functions (polarcut_batch.process_image)
    # and workers import them instead of receiving copies of __main__'s
    import polarcut_batch
    sys.exit(polarcut_batch.main())
