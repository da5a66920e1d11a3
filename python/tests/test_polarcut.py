"""The Python module polarcut: numpy in and out, the C++ API's results, errors as exceptions,
the GIL released while it computes."""
import os
import threading

import numpy as np
import pytest

import polarcut

SOURCE = os.environ.get("POLARCUT_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))


def scene(kind=0):
    """64 x 48 BGR uint8: a plain background with one filled rectangle or disc."""
    img = np.empty((48, 64, 3), np.uint8)
    if kind == 0:
        img[:] = (40, 90, 160)
        img[12:32, 18:44] = (200, 180, 30)
    else:
        img[:] = (170, 160, 150)
        yy, xx = np.mgrid[0:48, 0:64]
        img[(xx - 30) ** 2 + (yy - 24) ** 2 <= 144] = (20, 40, 200)
    return img


INSIDE = {0: (30, 22), 1: (30, 24)}


def test_segment_finds_the_rectangle():
    # the polar cut's region (the refined method, the default, leaks out of this small rectangle)
    region = polarcut.segment(scene(0), INSIDE[0], method="polar")
    mask, contour = region
    assert mask.dtype == np.uint8 and mask.shape == (48, 64)
    assert set(np.unique(mask)) <= {0, 255}
    assert region.found and contour.shape[1] == 2 and contour.dtype == np.int32
    assert mask[22, 30] == 255 and mask[2, 2] == 0
    inside = np.count_nonzero(mask[12:32, 18:44])
    assert inside > 0.9 * 26 * 20
    assert np.count_nonzero(mask) - inside < 0.1 * 26 * 20
    # the contour lies on the rectangle's border, x the column
    xs, ys = contour[:, 0], contour[:, 1]
    assert 16 <= xs.min() <= 19 and 42 <= xs.max() <= 45
    assert 10 <= ys.min() <= 13 and 30 <= ys.max() <= 33


@pytest.mark.parametrize("edges", ["cgtg", "bg", "sobel"])
def test_depths_on_one_scale(edges):
    """uint16 (x 257) and float64 in [0, 1] give the uint8 image's maps."""
    img = scene(1)
    ref = polarcut.edges(img, edges=edges)
    assert ref.strength.dtype == np.float32 and ref.strength.shape == (48, 64)
    assert ref.edges == edges
    for other in (img.astype(np.uint16) * 257, img / 255.0):
        e = polarcut.edges(other, edges=edges)
        if edges == "sobel":  # grey conversion in float, not in 8 bits: close, not equal
            assert np.abs(e.strength - ref.strength).max() < 0.1
        else:
            assert np.array_equal(e.strength, ref.strength)
            assert np.array_equal(e.orientation, ref.orientation)


def test_boundary_object_carries_its_orientation():
    img = scene(0)
    e = polarcut.edges(img, edges="sobel")
    b = polarcut.boundary(e)
    assert np.array_equal(b.map, e.strength)
    assert np.array_equal(b.orientation, e.orientation)
    from_img = polarcut.boundary(img, edges="sobel")
    assert np.array_equal(from_img.map, b.map)
    r1 = polarcut.segment(b, INSIDE[0])
    r2 = polarcut.segment(img, INSIDE[0], edges="sobel")
    assert np.array_equal(r1.mask, r2.mask)
    assert np.array_equal(r1.contour, r2.contour)


def test_cues_change_the_boundary():
    img = scene(0)
    e = polarcut.edges(img, edges="sobel")
    flow = np.zeros((48, 64, 2), np.float32)
    flow[12:32, 18:44] = (2.5, -1.0)
    mask = np.zeros((48, 64), bool)
    mask[12:32, 18:44] = True
    plain = polarcut.boundary(e).map
    for cue in (dict(flow=flow), dict(disparity=flow[:, :, 0] * 2), dict(mask=mask),
                dict(mask=mask.astype(np.uint8) * 255), dict(table=np.full((8, 8, 3), (40, 90, 160), np.uint8))):
        b = polarcut.boundary(e, **cue).map
        assert b.shape == plain.shape and b.dtype == np.float32
        assert not np.array_equal(b, plain), cue.keys()
    # a bool mask is the 0/255 mask
    assert np.array_equal(polarcut.boundary(e, mask=mask).map,
                          polarcut.boundary(e, mask=mask.astype(np.uint8) * 255).map)


def textured_pair(shift, size=(96, 128)):
    """A noise texture with a block of another noise texture, and the same scene with the block moved
    by `shift` (dx, dy) pixels: the block cannot be told from its background in one image."""
    rng = np.random.default_rng(7)
    h, w = size

    def texture(rows, cols):  # grey noise in 4 x 4 pixel cells, as a matcher can follow it
        cells = rng.integers(0, 256, (rows // 4, cols // 4), dtype=np.uint8)
        return np.repeat(np.kron(cells, np.ones((4, 4), np.uint8))[:, :, None], 3, axis=2)

    background, block = texture(h, w), texture(40, 40)
    first, second = background.copy(), background.copy()
    first[28:68, 44:84] = block
    dx, dy = shift
    second[28 + dy:68 + dy, 44 + dx:84 + dx] = block
    return first, second


def test_cues_computed_from_a_second_image():
    first, nxt = textured_pair((5, -3))
    e = polarcut.edges(first, edges="sobel")
    b = polarcut.boundary(e, next_frame=nxt)
    assert b.flow.shape == (96, 128, 2) and b.flow.dtype == np.float32 and b.disparity is None
    inside = b.flow[36:60, 52:76].reshape(-1, 2)
    assert np.allclose(np.median(inside, axis=0), (5, -3), atol=1)
    assert np.abs(np.median(b.flow[:, :20].reshape(-1, 2), axis=0)).max() < 1
    # the computed flow weights the boundary as the same flow handed in would
    assert np.array_equal(b.map, polarcut.boundary(e, flow=b.flow).map)
    assert polarcut.boundary(e).flow is None

    left, right = textured_pair((-6, 0))  # the block nearer: a larger disparity
    d = polarcut.boundary(polarcut.edges(left, edges="sobel"), right=right)
    assert d.disparity.shape == (96, 128) and d.flow is None
    assert np.median(d.disparity[36:60, 52:76]) > np.median(d.disparity[:, 100:]) + 4
    region = polarcut.segment(left, (64, 48), edges="sobel", right=right)
    assert region.mask[48, 64] == 255

    with pytest.raises(ValueError, match="give the flow or the next frame, not both"):
        polarcut.boundary(e, flow=b.flow, next_frame=nxt)
    with pytest.raises(ValueError, match="the next frame is 64x48, the image 128x96"):
        polarcut.boundary(e, next_frame=scene(0))


def test_refined_method():
    """The refined method finds an L from a point in its foot, where the polar cut cannot follow the arm."""
    rng = np.random.default_rng(3)
    img = np.repeat(rng.integers(60, 190, (180, 240, 1), dtype=np.uint8), 3, axis=2)
    truth = np.zeros((180, 240), bool)
    truth[20:160, 30:40] = True
    truth[150:160, 30:210] = True
    img[truth] = np.clip(np.array((40, 120, 210)) + rng.integers(-12, 13, (truth.sum(), 3)), 0, 255)
    b = polarcut.boundary(img, edges="bg")
    polar = polarcut.segment(b, (200, 155), method="polar")
    refined = polarcut.segment(b, (200, 155), method="refined")

    def iou(mask):
        return np.count_nonzero((mask > 0) & truth) / np.count_nonzero((mask > 0) | truth)

    assert refined.found and refined.mask[155, 200] == 255
    assert iou(polar.mask) < 0.5 and iou(refined.mask) >= 0.75
    assert refined.seconds["refinement"] > 0 and polar.seconds["refinement"] == 0
    regions = polarcut.segment_image(img, [(200, 155)], edges="bg", method="refined")
    assert np.array_equal(regions[0].mask, refined.mask)
    with pytest.raises(ValueError, match="unknown method 'grabcut': use polar or refined"):
        polarcut.segment(b, (200, 155), method="grabcut")


def test_resolution():
    """resolution='auto' takes the fast path above 2 million pixels only: the maps of the shrunk image
    brought back and thinned; a Boundary made so is cut as the command cuts it (at full size)."""
    import cv2

    big = cv2.resize(scene(1), (2048, 1536), interpolation=cv2.INTER_NEAREST)  # 3.1 million pixels
    centre = (30 * 32 + 16, 24 * 32 + 16)
    fast = polarcut.edges(big, edges="sobel", resolution="auto")
    small = polarcut.edges(cv2.resize(big, (1095, 821), interpolation=cv2.INTER_AREA), edges="sobel")
    # brought back: bilinear strength thinned across the edges again, nearest orientation
    back = cv2.resize(small.strength, (2048, 1536), interpolation=cv2.INTER_LINEAR)
    assert np.array_equal(fast.orientation, cv2.resize(small.orientation, (2048, 1536), interpolation=cv2.INTER_NEAREST))
    assert np.all((fast.strength == 0) | (fast.strength == back))
    assert np.count_nonzero(fast.strength > 0.1) < np.count_nonzero(back > 0.1) * 2 / 3
    # auto is the default (the command's), as for boundary() and segment()
    assert np.array_equal(polarcut.edges(big, edges="sobel").strength, fast.strength)
    assert not np.array_equal(fast.strength, polarcut.edges(big, edges="sobel", resolution="full").strength)

    b = polarcut.boundary(big, edges="sobel", resolution="auto")
    assert np.array_equal(b.map, polarcut.boundary(fast).map)
    kept = polarcut.segment(b, centre)
    assert kept.found
    disc = np.zeros((1536, 2048), np.uint8)
    cv2.circle(disc, centre, 12 * 32, 255, -1)
    assert np.count_nonzero((kept.mask > 0) & (disc > 0)) / np.count_nonzero((kept.mask > 0) | (disc > 0)) >= 0.95
    assert np.array_equal(polarcut.segment(b, centre, resolution="auto").mask, kept.mask)
    assert np.array_equal(polarcut.boundary(big, edges="sobel").map, b.map)
    # the cut itself is made at full size on both paths (images up to 25 million pixels)
    assert np.array_equal(polarcut.segment(b, centre, resolution="full").mask, kept.mask)
    assert np.array_equal(polarcut.segment_image(big, [centre], edges="sobel", resolution="auto")[0].mask, kept.mask)

    # a small image: auto is the full path
    assert np.array_equal(polarcut.segment(scene(1), INSIDE[1], resolution="auto").mask,
                          polarcut.segment(scene(1), INSIDE[1], resolution="full").mask)
    with pytest.raises(ValueError, match="unknown resolution 'half': use auto or full"):
        polarcut.boundary(scene(1), resolution="half")


def test_segment_image_computes_once_for_every_point():
    img = scene(0)
    regions = polarcut.segment_image(img, [INSIDE[0], (3, 3), INSIDE[0]], edges="bg")
    assert len(regions) == 3
    single = polarcut.segment(img, INSIDE[0], edges="bg")
    assert np.array_equal(regions[0].mask, single.mask)
    assert np.array_equal(regions[2].mask, single.mask)  # each point independent of the others


def test_polar_scale_joins_calls():
    b = polarcut.boundary(scene(0), edges="sobel")
    scale = polarcut.PolarScale()
    assert scale.maximum == 0
    polarcut.segment(b, INSIDE[0], scale=scale)
    assert scale.maximum > 0


@pytest.mark.parametrize("call, message", [
    (lambda: polarcut.edges(np.zeros((48, 64), np.uint8)),
     "image has 1 channel; a colour image with 3 channels is needed"),
    (lambda: polarcut.edges(np.full((48, 64, 3), 2.0)), "image: a float image needs finite values in [0, 1]"),
    (lambda: polarcut.edges(np.full((48, 64, 3), np.nan, np.float32)),
     "image: a float image needs finite values in [0, 1]"),
    (lambda: polarcut.edges(scene(0), edges="canny"), "unknown edge detector 'canny': cgtg, bg or sobel"),
    (lambda: polarcut.edges(np.zeros((4, 4, 3), np.int64)), "image: arrays of dtype int64 are not accepted"),
    (lambda: polarcut.boundary(scene(0), edges="sobel", flow=np.zeros((10, 10, 2), np.float32)),
     "flow is 10x10, the image 64x48"),
    (lambda: polarcut.boundary(scene(0), edges="sobel", mask=np.zeros((48, 64, 3), np.uint8)),
     "mask has 3 channels; a grey mask with 1 channel is needed"),
    (lambda: polarcut.segment(scene(0), (64, 10), edges="sobel"),
     "fixation (64,10) lies outside the 64x48 image"),
    (lambda: polarcut.read_flo("/nonexistent.flo"),
     "cannot read flow file '/nonexistent.flo': No such file or directory"),
    (lambda: polarcut.segment(polarcut.boundary(scene(0), edges="sobel"), (3, 3), mask=np.zeros((48, 64), bool)),
     "the cues weight the boundary of an image or of edge maps, not a finished boundary"),
])
def test_bad_input_raises_value_error(call, message):
    with pytest.raises(ValueError) as info:
        call()
    assert isinstance(info.value, polarcut.Error)
    assert str(info.value) == message


def test_choice_names_come_from_the_library():
    assert polarcut.DETECTORS == ("cgtg", "bg", "sobel")
    assert polarcut.METHODS == ("polar", "refined")
    assert polarcut.RESOLUTIONS == ("auto", "full")
    img = scene(0)
    for name in polarcut.DETECTORS:
        assert polarcut.edges(img, edges=name).edges == name
    boundary = polarcut.boundary(img, edges="sobel")
    for name in polarcut.METHODS:
        assert polarcut.segment(boundary, INSIDE[0], method=name).found
    for name in polarcut.RESOLUTIONS:
        assert np.array_equal(polarcut.boundary(img, edges="sobel", resolution=name).map, boundary.map)


def test_cue_files(tmp_path):
    flo = tmp_path / "a.flo"
    flo.write_bytes(np.array([202021.25], "<f4").tobytes() + np.array([2, 1], "<i4").tobytes()
                    + np.array([1, 2, 3, 4], "<f4").tobytes())
    assert polarcut.read_flo(str(flo)).tolist() == [[[1, 2], [3, 4]]]
    text = tmp_path / "d.txt"
    text.write_text("1\n2\n3\n4 x\n")
    with pytest.raises(ValueError, match="line 4: unexpected text after the 1 number"):
        polarcut.read_disparity_text(str(text), 2, 2)
    sample = polarcut.read_flo(os.path.join(SOURCE, "data", "sample.flo"))
    assert sample.ndim == 3 and sample.shape[2] == 2


def test_read_image_as_the_command_reads_it(tmp_path):
    """read_image gives a 3-channel array at the file's depth, grey made colour, the header's size
    checked; its refusals carry the command's messages."""
    import cv2
    img = scene(1)
    grey = cv2.cvtColor(img, cv2.COLOR_BGR2GRAY)
    cv2.imwrite(str(tmp_path / "c.png"), img)
    cv2.imwrite(str(tmp_path / "g.png"), grey)
    cv2.imwrite(str(tmp_path / "c16.png"), img.astype(np.uint16) * 257)
    (tmp_path / "short.png").write_bytes(cv2.imencode(".png", img)[1].tobytes()[:40])
    assert polarcut.DEFAULT_MAX_PIXELS == 25000000
    for name, expected in (("c.png", img), ("g.png", np.dstack([grey] * 3)), ("c16.png", img.astype(np.uint16) * 257)):
        got = polarcut.read_image(str(tmp_path / name))
        assert got.dtype == expected.dtype and np.array_equal(got, expected), name
    assert np.array_equal(polarcut.read_image(str(tmp_path / "c.png"), max_pixels=64 * 48), img)
    for call, message in (
            (lambda: polarcut.read_image(str(tmp_path / "c.png"), max_pixels=64 * 48 - 1),
             "image '%s' is 64x48 = 3072 pixels, more than --max-pixels 3071" % (tmp_path / "c.png")),
            (lambda: polarcut.read_image(str(tmp_path / "short.png"), what="next frame"),
             "cannot decode next frame '%s': not an image" % (tmp_path / "short.png")),
            (lambda: polarcut.read_image(str(tmp_path / "none.png")),
             "cannot read image '%s': No such file or directory" % (tmp_path / "none.png"))):
        with pytest.raises(polarcut.Error) as info:
            call()
        assert str(info.value) == message


def test_progress_and_its_exceptions():
    seen = []
    polarcut.edges(scene(0), edges="bg", progress=lambda stage, f: seen.append((stage, f)))
    assert [f for _, f in seen] == [(i + 1) / 8 for i in range(8)]

    def fail(stage, fraction):
        raise KeyError("stop")
    with pytest.raises(KeyError):
        polarcut.edges(scene(0), edges="bg", progress=fail)


def test_gil_released_while_computing():
    """While the main thread is inside one long edges call, another Python thread keeps counting;
    its count grows between the call's first and last progress reports."""
    rng = np.random.default_rng(7)
    img = rng.integers(0, 256, (240, 320, 3), dtype=np.uint8)
    count = [0]
    stop = threading.Event()

    def counter():
        while not stop.is_set():
            count[0] += 1

    seen = []
    t = threading.Thread(target=counter)
    t.start()
    try:
        polarcut.edges(img, edges="cgtg", progress=lambda stage, f: seen.append(count[0]))
    finally:
        stop.set()
        t.join()
    assert len(seen) == 32
    assert seen[-1] - seen[0] > 1000


# ---- points, empty regions, defaults, Ctrl-C and exhausted memory --------------------------------

def not_a_point(text, what="point"):
    return "%s %s is not a pair (x, y) of whole numbers (Python or numpy integers)" % (what, text)


@pytest.mark.parametrize("call, message", [
    # a whole float is refused, not cast (pybind11's "Unable to cast" RuntimeError before)
    (lambda: polarcut.segment(scene(0), (30.0, 22), edges="sobel"), not_a_point("(30.0, 22)")),
    # numpy floats are refused, not truncated to (30, 22)
    (lambda: polarcut.segment(scene(0), (np.float32(30.7), np.float32(22.9)), edges="sobel"),
     not_a_point(repr((np.float32(30.7), np.float32(22.9))))),
    (lambda: polarcut.segment(scene(0), np.array([30.0, 22.0]), edges="sobel"),
     not_a_point(repr(np.array([30.0, 22.0])))),
    (lambda: polarcut.segment(scene(0), "30", edges="sobel"), not_a_point("'30'")),
    (lambda: polarcut.segment(scene(0), (30, 22, 1), edges="sobel"), not_a_point("(30, 22, 1)")),
    (lambda: polarcut.segment(scene(0), (30,), edges="sobel"), not_a_point("(30,)")),
    (lambda: polarcut.segment(scene(0), 30, edges="sobel"), not_a_point("30")),
    (lambda: polarcut.segment(scene(0), (True, 22), edges="sobel"), not_a_point("(True, 22)")),
    (lambda: polarcut.segment(scene(0), (2 ** 40, 22), edges="sobel"), not_a_point("(1099511627776, 22)")),
    # segment_image names the point by its place in the list
    (lambda: polarcut.segment_image(scene(0), [(30, 22), (30.5, 22)], edges="sobel"),
     not_a_point("(30.5, 22)", "point 2")),
])
def test_a_point_that_is_not_two_whole_numbers_raises_error(call, message):
    with pytest.raises(polarcut.Error) as info:
        call()
    assert str(info.value) == message


@pytest.mark.parametrize("point", [(30, 22), [30, 22], (np.int16(30), np.uint8(22)), np.array([30, 22]),
                                   (np.int64(30), 22)])
def test_whole_numbers_of_any_integer_type_are_a_point(point):
    assert np.array_equal(polarcut.segment(scene(0), point, edges="sobel").mask,
                          polarcut.segment(scene(0), (30, 22), edges="sobel").mask)


@pytest.mark.parametrize("call", [
    lambda: polarcut.segment(np.zeros((1, 1, 3), np.uint8), (0, 0)),
    lambda: polarcut.segment(np.zeros((1, 1, 3), np.uint8), (0, 0), method="polar", edges="sobel"),
    lambda: polarcut.segment_image(np.zeros((1, 1, 3), np.uint8), [(0, 0)])[0],
])
def test_a_region_of_no_pixels_is_not_found(call):
    """A contour on one pixel encloses nothing: no region, as the command counts it (found=True,
    area=0 before)."""
    region = call()
    assert not region.found and region.area == 0
    assert region.contour.shape == (0, 2) and region.filled_mask is None


def command_region(tmp_path, img, point, edges):
    """The headless command's region mask of `img` at `point`, with its default method and
    resolution."""
    import cv2
    import subprocess
    command = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(polarcut.__file__))), "bin", "polarcut")
    path = str(tmp_path / "image.png")
    cv2.imwrite(path, img)
    r = subprocess.run([command, path, "--fix", "%d,%d" % point, "--edges", edges, "--out", str(tmp_path / "out"),
                        "--prefix", "r", "--quiet"], capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    return cv2.imread(str(tmp_path / "out" / "r_region_1.png"), cv2.IMREAD_GRAYSCALE)


def l_shape():
    """An L on noise: the refined method finds it from a point in its foot, the polar cut does not."""
    rng = np.random.default_rng(3)
    img = np.repeat(rng.integers(60, 190, (180, 240, 1), dtype=np.uint8), 3, axis=2)
    truth = np.zeros((180, 240), bool)
    truth[20:160, 30:40] = True
    truth[150:160, 30:210] = True
    img[truth] = np.clip(np.array((40, 120, 210)) + rng.integers(-12, 13, (truth.sum(), 3)), 0, 255)
    return img


def big_disc():
    """3.1 million pixels: resolution auto and full give different maps."""
    import cv2
    return cv2.resize(scene(1), (2048, 1536), interpolation=cv2.INTER_NEAREST)


@pytest.mark.parametrize("image, point, edges, other", [
    # the method: refined, not polar
    (l_shape, (200, 155), "bg", dict(method="polar")),
    # the resolution: auto, not full
    (big_disc, (30 * 32 + 16, 24 * 32 + 16), "sobel", dict(resolution="full")),
])
def test_defaults_are_the_commands(tmp_path, image, point, edges, other):
    """The same click gives the command's region (Python defaulted to polar and full before)."""
    img = image()
    expected = command_region(tmp_path, img, point, edges)
    assert np.array_equal(polarcut.segment(img, point, edges=edges).filled_mask, expected)
    assert np.array_equal(polarcut.segment_image(img, [point], edges=edges)[0].filled_mask, expected)
    b = polarcut.boundary(img, edges=edges)
    assert np.array_equal(polarcut.segment(b, point).filled_mask, expected)
    # and the other choice does differ on this image, so the row tells the defaults apart
    assert not np.array_equal(polarcut.segment(img, point, edges=edges, **other).filled_mask, expected)


INTERRUPTED_CALL = r'''
import numpy as np
import polarcut
rng = np.random.default_rng(5)
h, w = 1200, 1600
img = np.kron(rng.integers(0, 256, (h // 16, w // 16, 3), dtype=np.uint8), np.ones((16, 16, 1), np.uint8))
points = [(x, y) for y in range(100, h, 100) for x in range(100, w, 100)]  # 165 points: 15 s on 15 cores
print("calling", flush=True)
try:
    polarcut.segment_image(img, points)
    print("returned", flush=True)
except KeyboardInterrupt:
    print("interrupted", flush=True)
print("next call found", polarcut.segment(img[:48, :64], (30, 20), edges="sobel").found, flush=True)
'''


@pytest.mark.parametrize("delay", [0.5, 4.0])  # within the boundary map (3 s here), among the points
def test_ctrl_c_interrupts_a_long_call_soon(delay):
    """SIGINT `delay` seconds into a long segment_image call without a progress callback raises
    KeyboardInterrupt within 2 s (only when the call returned before), and the module works
    afterwards."""
    import signal
    import subprocess
    import sys
    import time
    p = subprocess.Popen([sys.executable, "-c", INTERRUPTED_CALL], stdout=subprocess.PIPE, text=True)
    try:
        assert p.stdout.readline() == "calling\n"
        time.sleep(delay)
        p.send_signal(signal.SIGINT)
        sent = time.monotonic()
        line = p.stdout.readline()
        waited = time.monotonic() - sent
        rest = p.communicate(timeout=60)[0]
    finally:
        p.kill()
        p.wait()
    assert line == "interrupted\n" and waited < 2, (line, waited)
    assert rest == "next call found True\n"


MEMORY_LIMITED_CALL = r'''
import resource
import sys
import numpy as np
import polarcut
img = np.ones((6000, 6000, 3), np.uint8)  # 108 MB: the call's copy of it cannot be had
size = int(next(l for l in open("/proc/self/status") if l.startswith("VmSize")).split()[1]) * 1024
resource.setrlimit(resource.RLIMIT_AS, (size + (64 << 20), resource.RLIM_INFINITY))
try:
    if sys.argv[1] == "edges":
        polarcut.edges(img, edges="sobel")
    else:
        polarcut.segment(img, (5, 5), edges="sobel")
    print("returned")
except BaseException as e:
    print(type(e).__name__, e)
'''


@pytest.mark.parametrize("call", ["edges", "segment"])
def test_an_allocation_that_fails_raises_memory_error(call):
    """OpenCV's failed allocation (cv::Exception StsNoMem) is a MemoryError, not a RuntimeError with
    OpenCV's text; the process's address space is limited to 64 MB above what it holds."""
    import subprocess
    import sys
    r = subprocess.run([sys.executable, "-c", MEMORY_LIMITED_CALL, call], capture_output=True, text=True, timeout=120)
    assert r.stdout == "MemoryError out of memory\n", (r.stdout, r.stderr)


# ---- inside and outside points --------------------------------------------------------------------

from pointcases import CASES, SCENE, case_id, constraint_failures  # noqa: E402


@pytest.fixture(scope="module")
def point_scene():
    img = polarcut.read_image(SCENE)
    return img, polarcut.boundary(img)


@pytest.mark.parametrize("method", polarcut.METHODS)
@pytest.mark.parametrize("case", CASES, ids=case_id)
def test_every_point_case_gives_a_region_that_meets_its_points_or_the_librarys_refusal(point_scene, case, method):
    """Each case of the shared table: the region holds the fixation and every inside point's
    neighbourhood, leaves out every outside point, is one piece without holes, reports its points,
    and is the region of the one call from the image; or the call raises the case's refusal."""
    img, b = point_scene
    kwargs = dict(method=method, inside=case["inside"], outside=case["outside"])
    if case["error"] is not None:
        for source in (b, img):
            with pytest.raises(polarcut.Error) as info:
                polarcut.segment(source, case["fix"], **kwargs)
            assert str(info.value) == case["error"]
        return
    region = polarcut.segment(b, case["fix"], **kwargs)
    assert region.found
    assert constraint_failures(region.mask, case["fix"], case["inside"], case["outside"]) == []
    assert np.array_equal(region.mask, region.filled_mask)
    assert region.area == np.count_nonzero(region.mask)
    assert region.inside == case["inside"] and region.outside == case["outside"]
    assert all(type(v) is int for p in region.inside + region.outside for v in p)
    # the re-cut on the maps already made is the region of the whole computation
    assert np.array_equal(polarcut.segment(img, case["fix"], **kwargs).mask, region.mask)


def test_the_point_cases_change_regions():
    """The table is not idle: the cases with points give regions other than their fixation's alone
    (checked on the polar cut, whose region each point case corrects)."""
    img = polarcut.read_image(SCENE)
    b = polarcut.boundary(img)
    changed = [c["name"] for c in CASES if c["error"] is None and (c["inside"] or c["outside"]) and not np.array_equal(
        polarcut.segment(b, c["fix"], method="polar", inside=c["inside"], outside=c["outside"]).mask,
        polarcut.segment(b, c["fix"], method="polar").mask)]
    assert len(changed) >= 2, changed


def point_chains():
    """Per fixation of the table, its points in the order the cases add them: the longest lists of
    the cases without a refusal, inside points first."""
    chains = {}
    for c in CASES:
        if c["error"] is None:
            points = [("inside", p) for p in c["inside"]] + [("outside", p) for p in c["outside"]]
            if len(points) > len(chains.get(c["fix"], [])):
                chains[c["fix"]] = points
    return sorted(chains.items())


@pytest.mark.parametrize("method", polarcut.METHODS)
@pytest.mark.parametrize("shared_scale", [False, True])
def test_adding_then_taking_back_a_point_gives_the_region_before_it(point_scene, method, shared_scale):
    """Points added one by one, then taken back one by one (each call with the shorter list), on
    the same Boundary: each region taken back is the one before the point was added, also with
    the running scale of an interactive session."""
    _, b = point_scene
    steps = 0
    for fix, points in point_chains():
        scale = polarcut.PolarScale() if shared_scale else None

        def cut(k):
            inside = [p for side, p in points[:k] if side == "inside"]
            outside = [p for side, p in points[:k] if side == "outside"]
            return polarcut.segment(b, fix, method=method, scale=scale, inside=inside, outside=outside).mask

        added = [cut(k) for k in range(len(points) + 1)]
        for k in range(len(points) - 1, -1, -1):
            assert np.array_equal(cut(k), added[k]), (fix, points[:k + 1])
        steps += len(points)
    assert steps >= 3


SIMPLE = dict(inside=[(84, 24), (60, 24)], outside=[(10, 60)])


@pytest.mark.parametrize("inside, outside", [
    ([[84, 24], [60, 24]], ((10, 60),)),
    (np.array([[84, 24], [60, 24]]), np.array([[10, 60]], np.int32)),
    (np.array([[84, 24], [60, 24]], np.uint16), [np.array([10, 60], np.int8)]),
    ([(np.int64(84), np.uint8(24)), np.array([60, 24])], np.array([[10, 60]], np.int64)),
    (((84, 24), [60, 24]), [(10, 60)]),
])
def test_points_of_any_sequence_or_integer_array(point_scene, inside, outside):
    """Lists, tuples and (n, 2) integer arrays of any integer dtype are the same points."""
    _, b = point_scene
    expected = polarcut.segment(b, (24, 24), **SIMPLE)
    region = polarcut.segment(b, (24, 24), inside=inside, outside=outside)
    assert np.array_equal(region.mask, expected.mask)
    assert region.inside == SIMPLE["inside"] and region.outside == SIMPLE["outside"]


@pytest.mark.parametrize("none", [None, [], (), np.empty((0, 2), np.int32), np.array([])])
def test_no_points_is_the_fixation_alone(point_scene, none):
    _, b = point_scene
    alone = polarcut.segment(b, (40, 56))
    region = polarcut.segment(b, (40, 56), inside=none, outside=none)
    assert np.array_equal(region.mask, alone.mask) and region.inside == [] and region.outside == []
    assert alone.inside == [] and alone.outside == []


@pytest.mark.parametrize("kwargs, error, message", [
    (dict(inside=5), TypeError, "inside must be a sequence of points (x, y) or an (n, 2) integer array, not int"),
    (dict(outside="84 24"), TypeError,
     "outside must be a sequence of points (x, y) or an (n, 2) integer array, not str"),
    (dict(inside={(84, 24)}), TypeError,
     "inside must be a sequence of points (x, y) or an (n, 2) integer array, not set"),
    (dict(inside=np.array([[84.0, 24.0]])), TypeError, "inside must be an array of integers, not of dtype float64"),
    (dict(outside=np.array([[True, False]])), TypeError, "outside must be an array of integers, not of dtype bool"),
    (dict(inside=np.array([84, 24])), ValueError,
     "inside must be an array of shape (n, 2), one (x, y) a row, not of shape (2,)"),
    (dict(outside=np.zeros((2, 3), np.int32)), ValueError,
     "outside must be an array of shape (n, 2), one (x, y) a row, not of shape (2, 3)"),
    # a single point not in a list: its first number is not a point
    (dict(inside=(84, 24)), polarcut.Error, not_a_point("84", "inside point 1")),
    (dict(inside=[(84, 24), (60.0, 24)]), polarcut.Error, not_a_point("(60.0, 24)", "inside point 2")),
    (dict(outside=[(10, 60), (1, 2, 3)]), polarcut.Error, not_a_point("(1, 2, 3)", "outside point 2")),
    (dict(outside=[(10, 60), "ab"]), polarcut.Error, not_a_point("'ab'", "outside point 2")),
    (dict(inside=np.array([[2 ** 40, 1]])), polarcut.Error, not_a_point(repr(np.array([2 ** 40, 1])), "inside point 1")),
])
def test_points_of_another_shape_or_type_are_refused(point_scene, kwargs, error, message):
    _, b = point_scene
    with pytest.raises(error) as info:
        polarcut.segment(b, (24, 24), **kwargs)
    assert str(info.value) == message
    if error is not TypeError:
        assert isinstance(info.value, ValueError)


def test_gil_released_while_cutting_with_points():
    """A thread woken at the first progress report of a cut with points (the scene enlarged four
    times) runs before the last one: the call holds no GIL in between. Python's switch interval is
    raised meanwhile, so that the thread can run only where the calling thread lets go of the GIL
    (a callback's Python code would otherwise give it a turn)."""
    import sys
    import cv2
    img = cv2.resize(polarcut.read_image(SCENE), None, fx=4, fy=4, interpolation=cv2.INTER_NEAREST)
    b = polarcut.boundary(img, edges="sobel")
    go, ran = threading.Event(), threading.Event()

    def woken():
        go.wait()
        ran.set()

    seen = []

    def progress(stage, fraction):
        if not seen:
            go.set()
        seen.append((stage, ran.is_set()))

    t = threading.Thread(target=woken)
    t.start()
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000)
    try:
        region = polarcut.segment(b, (96, 96), method="refined", inside=[(336, 96)], outside=[(320, 224)],
                                  progress=progress)
    finally:
        sys.setswitchinterval(interval)
        go.set()
        t.join()
    assert region.found and region.inside == [(336, 96)]
    assert seen[0] == ("polar conversion", False) and seen[-1] == ("refinement", True), seen
