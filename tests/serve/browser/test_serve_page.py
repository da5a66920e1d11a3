"""The page of `polarcut serve` in a real browser: headless Chromium driven through chromedriver.

Opens the page, uploads the bundled sample through the file chooser, waits for the maps, clicks
the cup where the image sits on the page, checks on a screenshot that the outline is drawn around
it, clicks the box, checks that two regions are listed, downloads the first region's mask and
compares it with the headless command's mask for the point the server reports; then adds a next
frame through its file chooser and checks that the maps are recomputed with the flow computed
from it and that the new region is listed with that cue. A second test opens a 4000x3000 photo,
which the page shows whole inside the window, segments it where it is clicked, and, once the
server no longer has the image, says so and opens it again. A third corrects the selected region
with points: shift-click inside, alt-click and right-click outside (the browser's menu kept away),
checking the points the server holds, the re-cut regions and the + and − drawn, then takes them
back with z, point by point and region by region.

POLARCUT_BIN names the folder of the built programs (polarcut, sample.png). With
POLARCUT_SCREENSHOT set, the first test's final page is also saved there as a PNG (cropped to what
it shows), and the third's page with its points beside it, "-points" added to the name: the
README's pictures (docs/serve.png).
"""
import io
import json
import math
import os
import subprocess
import tempfile
import time
import urllib.request

import pytest
from PIL import Image
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

BIN = os.environ.get("POLARCUT_BIN", os.path.join(os.path.dirname(__file__), "../../../build/bin"))
CUP = (110, 150)   # the sample's default fixation
BOX = (240, 140)
OUTLINE = (0, 255, 0)  # region 1's colour on the page


@pytest.fixture
def server():
    proc = subprocess.Popen([os.path.join(BIN, "polarcut"), "serve", "--port", "0"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    line = proc.stdout.readline()
    assert line.startswith("polarcut serve: http://127.0.0.1:"), line + proc.stderr.read()
    url = line.split()[2]
    yield url
    proc.terminate()
    assert proc.wait(timeout=30) == 0


@pytest.fixture
def downloads():
    with tempfile.TemporaryDirectory() as d:
        yield d


@pytest.fixture
def browser(downloads):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--disable-default-apps", "--no-first-run", "--window-size=1000,700",
                 "--force-device-scale-factor=1"):
        options.add_argument(flag)
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    driver.execute_cdp_cmd("Page.setDownloadBehavior", {"behavior": "allow", "downloadPath": downloads})
    yield driver
    driver.quit()


def api(url, path, method="GET"):
    request = urllib.request.Request(url + path.lstrip("/"), method=method)
    with urllib.request.urlopen(request, timeout=30) as res:
        return json.loads(res.read())


def choose_file(driver, chooser_id, path):
    chooser = driver.find_element(By.ID, chooser_id)
    driver.execute_script("arguments[0].style.display = 'block';", chooser)
    chooser.send_keys(os.path.abspath(path))
    driver.execute_script("arguments[0].style.display = '';", chooser)


def wait_ready(driver):
    WebDriverWait(driver, 120).until(
        lambda d: d.find_element(By.ID, "stage").get_attribute("data-ready") == "true")


# Modifier keys of a mouse event (Chrome DevTools Protocol's bits).
ALT, SHIFT = 1, 8


def click_image_at(driver, x, y, modifiers=0, button="left"):
    """Clicks image pixel (x, y): the overlay's place on the page, then a real mouse press there,
    with the modifier keys and the button given."""
    rect = driver.execute_script("return document.getElementById('overlay').getBoundingClientRect().toJSON();")
    scale_x = rect["width"] / driver.execute_script("return document.getElementById('overlay').width;")
    scale_y = rect["height"] / driver.execute_script("return document.getElementById('overlay').height;")
    # the browser delivers whole page pixels: the first whole pixel inside image pixel (x, y), as the
    # overlay may sit at a fractional offset (a header of fractional height)
    px = math.ceil(rect["left"] + x * scale_x - 1e-6)
    py = math.ceil(rect["top"] + y * scale_y - 1e-6)
    for kind in ("mousePressed", "mouseReleased"):
        driver.execute_cdp_cmd("Input.dispatchMouseEvent",
                               {"type": kind, "x": px, "y": py, "button": button, "clickCount": 1,
                                "modifiers": modifiers})
    return rect


def screenshot(driver):
    return Image.open(io.BytesIO(driver.get_screenshot_as_png())).convert("RGB")


def save_picture(driver, path):
    """Saves the page as a PNG, cropped to what it shows: the header's controls, the image and the
    list of regions."""
    right, bottom = driver.execute_script(
        "const boxes = [...document.querySelectorAll('header > *, #message > *, #stage, #regions li, #allRegions')]"
        "  .filter((e) => e.offsetParent).map((e) => e.getBoundingClientRect());"
        "return [Math.max(...boxes.map((b) => b.right)), Math.max(...boxes.map((b) => b.bottom))];")
    shot = screenshot(driver)
    shot.crop((0, 0, min(shot.width, math.ceil(right) + 10), min(shot.height, math.ceil(bottom) + 10))).save(path)


def outline_share(shot, rect, contour):
    """Share of the contour's points drawn in the outline colour on the page (within one pixel)."""
    hits = 0
    for x, y in contour:
        px, py = int(rect["left"] + x), int(rect["top"] + y)
        near = [shot.getpixel((px + dx, py + dy)) for dx in (-1, 0, 1) for dy in (-1, 0, 1)]
        hits += any(g > 200 and r < 80 and b < 80 for r, g, b in near)
    return hits / len(contour)


def regions_listed(driver):
    return driver.find_elements(By.CSS_SELECTOR, "#regions li")


def test_click_two_objects_and_download_a_mask(server, browser, downloads):
    browser.get(server)
    assert browser.title == "polarcut"

    # upload the sample through the file chooser and wait for the maps
    chooser = browser.find_element(By.ID, "file")
    browser.execute_script("arguments[0].style.display = 'block';", chooser)
    chooser.send_keys(os.path.abspath(os.path.join(BIN, "sample.png")))
    browser.execute_script("arguments[0].style.display = '';", chooser)
    WebDriverWait(browser, 120).until(
        lambda d: d.find_element(By.ID, "stage").get_attribute("data-ready") == "true")
    assert not browser.find_element(By.ID, "progress").is_displayed()
    assert not browser.find_element(By.ID, "boundary").is_displayed()
    before = screenshot(browser)

    # the cup: an outline drawn along the contour the server found
    rect = click_image_at(browser, *CUP)
    WebDriverWait(browser, 60).until(lambda d: len(regions_listed(d)) == 1)
    image_id = browser.execute_script("return image.id;")
    region = api(server, "/api/images/%s/regions.json" % image_id)["regions"][0]
    assert region["fixation"] == list(CUP)
    after = screenshot(browser)
    assert outline_share(after, rect, region["contour"]) > 0.9
    assert outline_share(before, rect, region["contour"]) < 0.1

    # the box: a second region listed
    click_image_at(browser, *BOX)
    WebDriverWait(browser, 60).until(lambda d: len(regions_listed(d)) == 2)
    assert [li.get_attribute("data-number") for li in regions_listed(browser)] == ["1", "2"]
    if os.environ.get("POLARCUT_SCREENSHOT"):
        save_picture(browser, os.environ["POLARCUT_SCREENSHOT"])

    # region 1's mask, downloaded through its link, is the headless command's for the same point
    regions_listed(browser)[0].find_element(By.CSS_SELECTOR, "a.mask").click()
    mask_file = os.path.join(downloads, "region_1.png")
    for _ in range(300):
        if os.path.exists(mask_file):
            break
        time.sleep(0.1)
    downloaded = Image.open(mask_file).convert("L")
    with tempfile.TemporaryDirectory() as out:
        x, y = region["fixation"]
        subprocess.run([os.path.join(BIN, "polarcut"), os.path.join(BIN, "sample.png"), "--fix", "%d,%d" % (x, y),
                        "--out", out, "--quiet"], check=True)
        headless = Image.open(os.path.join(out, "sample_region_1.png")).convert("L")
    assert downloaded.size == headless.size == (320, 240)
    assert list(downloaded.getdata()) == list(headless.getdata())
    assert sum(1 for v in downloaded.getdata() if v) == region["area"]
    described = regions_listed(browser)[0].find_element(By.CSS_SELECTOR, ".description").text
    assert ", %d px," % region["area"] in described

    # b shows the boundary map and hides it again
    body = browser.find_element(By.TAG_NAME, "body")
    body.send_keys("b")
    WebDriverWait(browser, 30).until(lambda d: d.find_element(By.ID, "boundary").is_displayed())
    body.send_keys("b")
    WebDriverWait(browser, 30).until(lambda d: not d.find_element(By.ID, "boundary").is_displayed())

    # z takes the last region back
    body.send_keys("z")
    WebDriverWait(browser, 30).until(lambda d: len(regions_listed(d)) == 1)

    # a next frame (here the sample again): the maps are recomputed with the flow computed from it,
    # the regions cut from the old map go, and a new region is listed with its cue
    chooser = browser.find_element(By.ID, "nextFrame")
    browser.execute_script("arguments[0].style.display = 'block';", chooser)
    chooser.send_keys(os.path.abspath(os.path.join(BIN, "sample.png")))
    browser.execute_script("arguments[0].style.display = '';", chooser)
    WebDriverWait(browser, 120).until(
        lambda d: d.find_element(By.ID, "cue").text == "cue: next frame"
        and d.find_element(By.ID, "stage").get_attribute("data-ready") == "true")
    assert len(regions_listed(browser)) == 0
    click_image_at(browser, *CUP)
    WebDriverWait(browser, 60).until(lambda d: len(regions_listed(d)) == 1)
    assert regions_listed(browser)[0].find_element(By.CSS_SELECTOR, ".description").text.endswith(", next frame")
    described = api(server, "/api/images/%s" % image_id)
    assert described["cue"] == "next_frame" and described["next_frame"] is True
    assert [r["cue"] for r in described["regions"]] == ["next_frame"]


def test_a_large_photo_fits_the_window_and_a_gone_image_opens_again(server, browser):
    browser.get(server)
    browser.find_element(By.CSS_SELECTOR, "#edges option[value=sobel]").click()
    with tempfile.TemporaryDirectory() as d:
        photo = os.path.join(d, "large.jpg")
        Image.open(os.path.join(BIN, "sample.png")).convert("RGB").resize((4000, 3000)).save(photo, quality=90)
        choose_file(browser, "file", photo)
        wait_ready(browser)

        # the whole photo inside the window, shrunk in proportion
        rect = browser.execute_script("return document.getElementById('overlay').getBoundingClientRect().toJSON();")
        inner = browser.execute_script("return [window.innerWidth, window.innerHeight];")
        assert rect["left"] >= 0 and rect["top"] >= 0
        assert rect["right"] <= inner[0] and rect["bottom"] <= inner[1], (rect, inner)
        assert rect["width"] / rect["height"] == pytest.approx(4000 / 3000, rel=0.01)
        scale = rect["width"] / 4000

        # a click lands on the image pixel under it, and the region's area is shown in whole pixels
        target = (CUP[0] * 12.5, CUP[1] * 12.5)  # the cup, scaled as the photo was
        click_image_at(browser, *target)
        WebDriverWait(browser, 60).until(lambda d: len(regions_listed(d)) == 1)
        image_id = browser.execute_script("return image.id;")
        region = api(server, "/api/images/%s" % image_id)["regions"][0]
        assert abs(region["fixation"][0] - target[0]) <= 1 / scale + 1
        assert abs(region["fixation"][1] - target[1]) <= 1 / scale + 1
        assert isinstance(region["area"], int) and region["area"] > 0
        described = regions_listed(browser)[0].find_element(By.CSS_SELECTOR, ".description").text
        assert ", %d px," % region["area"] in described

        # the server drops the image: the next click says so plainly and offers to open it again
        assert api(server, "/api/images/%s" % image_id, "DELETE")["deleted"] is True
        assert not browser.find_element(By.ID, "reopen").is_displayed()
        click_image_at(browser, *target)
        WebDriverWait(browser, 30).until(lambda d: d.find_element(By.ID, "reopen").is_displayed())
        assert "no longer on the server" in browser.find_element(By.ID, "status").text
        browser.find_element(By.ID, "reopen").click()
        wait_ready(browser)
        assert not browser.find_element(By.ID, "reopen").is_displayed()
        reopened = browser.execute_script("return image.id;")
        assert reopened != image_id
        described = api(server, "/api/images/%s" % reopened)
        assert (described["width"], described["height"]) == (4000, 3000) and described["regions"] == []
        click_image_at(browser, *target)
        WebDriverWait(browser, 60).until(lambda d: len(regions_listed(d)) == 1)


def in_colour(pixel, colour):
    """The pixel is the region colour `colour` (each channel 255 or 0), not a blend of it."""
    return all((v > 200) if c else (v < 80) for v, c in zip(pixel, colour))


def mark_arms(shot, rect, point, colour, reach=3):
    """Whether the drawn mark at image pixel `point` has its horizontal and its vertical arm in
    `colour`: both ends of each arm, `reach` pixels from the centre (within one pixel)."""
    x, y = int(rect["left"] + point[0]), int(rect["top"] + point[1])

    def coloured(px, py):
        return any(in_colour(shot.getpixel((px + dx, py + dy)), colour) for dx in (-1, 0, 1) for dy in (-1, 0, 1))

    return (coloured(x - reach, y) and coloured(x + reach, y), coloured(x, y - reach) and coloured(x, y + reach))


def held_region(url, image_id, number):
    return next(r for r in api(url, "/api/images/%s" % image_id)["regions"] if r["number"] == number)


def test_points_correct_the_selected_region_and_z_takes_them_back(server, browser):
    browser.get(server)
    choose_file(browser, "file", os.path.join(BIN, "sample.png"))
    wait_ready(browser)
    image_id = browser.execute_script("return image.id;")
    # what the browser does with a right-click on the image once the page has seen it
    browser.execute_script("window.menuPrevented = [];"
                           "window.addEventListener('contextmenu', (e) => menuPrevented.push(e.defaultPrevented));")

    # the cup: region 1, the one selected
    rect = click_image_at(browser, *CUP)
    WebDriverWait(browser, 60).until(lambda d: len(regions_listed(d)) == 1)
    plain = held_region(server, image_id, 1)
    assert plain["inside"] == [] and plain["outside"] == []
    assert regions_listed(browser)[0].get_attribute("class") == "selected"

    def after(number, test):
        WebDriverWait(browser, 60).until(lambda d: test(held_region(server, image_id, number))
                                         and not d.execute_script("return busy;"))
        return held_region(server, image_id, number)

    # shift-click on the table beside the cup: an inside point; the region re-cut reaches it and is drawn
    TABLE, WALL_SIDE, TABLE_FRONT = (200, 150), (60, 190), (150, 215)
    click_image_at(browser, *TABLE, modifiers=SHIFT)
    grown = after(1, lambda r: r["inside"] == [list(TABLE)])
    assert grown["outside"] == [] and grown["area"] > plain["area"]
    contour = [tuple(p) for p in grown["contour"]]
    assert max(x for x, _ in contour) >= TABLE[0]
    assert outline_share(screenshot(browser), rect, grown["contour"]) > 0.9
    assert len(regions_listed(browser)) == 1

    # alt-click, then a right-click: outside points, drawn as a − where nothing was drawn before
    before = screenshot(browser)
    assert mark_arms(before, rect, WALL_SIDE, OUTLINE) == (False, False)
    click_image_at(browser, *WALL_SIDE, modifiers=ALT)
    one_out = after(1, lambda r: r["outside"] == [list(WALL_SIDE)])
    assert one_out["inside"] == [list(TABLE)]
    click_image_at(browser, *TABLE_FRONT, button="right")
    two_out = after(1, lambda r: r["outside"] == [list(WALL_SIDE), list(TABLE_FRONT)])
    assert browser.execute_script("return menuPrevented;") == [True]
    shot = screenshot(browser)
    assert mark_arms(shot, rect, WALL_SIDE, OUTLINE) == (True, False)
    assert mark_arms(shot, rect, TABLE_FRONT, OUTLINE) == (True, False)
    assert ", +1 −2" in regions_listed(browser)[0].find_element(By.CSS_SELECTOR, ".description").text
    assert two_out["inside"] == [list(TABLE)]

    # z takes the points back, last first: each time the region before that point came
    body = browser.find_element(By.TAG_NAME, "body")
    body.send_keys("z")
    back = after(1, lambda r: len(r["outside"]) == 1)
    assert (back["outside"], back["contour"], back["area"]) == (one_out["outside"], one_out["contour"], one_out["area"])
    body.send_keys("z")
    back = after(1, lambda r: r["outside"] == [])
    assert (back["inside"], back["contour"]) == (grown["inside"], grown["contour"])
    body.send_keys("z")
    back = after(1, lambda r: r["inside"] == [])
    assert (back["contour"], back["area"]) == (plain["contour"], plain["area"])
    assert mark_arms(screenshot(browser), rect, WALL_SIDE, OUTLINE) == (False, False)
    assert len(regions_listed(browser)) == 1

    # the box: region 2, now the one selected; a click on region 1's line selects it again, and
    # the points go to it
    click_image_at(browser, *BOX)
    WebDriverWait(browser, 60).until(lambda d: len(regions_listed(d)) == 2)
    assert [li.get_attribute("class") for li in regions_listed(browser)] == ["", "selected"]
    regions_listed(browser)[0].find_element(By.CSS_SELECTOR, ".description").click()
    assert [li.get_attribute("class") for li in regions_listed(browser)] == ["selected", ""]
    CUP_TOP, TABLE_RIGHT = (110, 120), (160, 200)
    click_image_at(browser, *CUP_TOP, modifiers=SHIFT)
    after(1, lambda r: r["inside"] == [list(CUP_TOP)])
    click_image_at(browser, *TABLE_RIGHT, modifiers=ALT)
    corrected = after(1, lambda r: r["outside"] == [list(TABLE_RIGHT)])
    assert corrected["inside"] == [list(CUP_TOP)]
    box = held_region(server, image_id, 2)
    assert box["inside"] == [] and box["outside"] == []
    shot = screenshot(browser)
    assert mark_arms(shot, rect, CUP_TOP, OUTLINE) == (True, True)
    assert mark_arms(shot, rect, TABLE_RIGHT, OUTLINE) == (True, False)
    if os.environ.get("POLARCUT_SCREENSHOT"):
        name, ext = os.path.splitext(os.environ["POLARCUT_SCREENSHOT"])
        save_picture(browser, name + "-points" + ext)

    # z: region 1's two points, then the last region (the box), then region 1
    for left in (1, 0):
        body.send_keys("z")
        after(1, lambda r: len(r["inside"]) + len(r["outside"]) == left)
    body.send_keys("z")
    WebDriverWait(browser, 30).until(lambda d: len(regions_listed(d)) == 1)
    assert [r["number"] for r in api(server, "/api/images/%s" % image_id)["regions"]] == [1]
    body.send_keys("z")
    WebDriverWait(browser, 30).until(lambda d: len(regions_listed(d)) == 0)
    assert api(server, "/api/images/%s" % image_id)["regions"] == []
