"""The page of `polarcut serve` in a real browser: headless Chromium driven through chromedriver.

Opens the page, uploads the bundled sample through the file chooser, waits for the maps, clicks
the cup where the image sits on the page, checks on a screenshot that the outline is drawn around
it, clicks the box, checks that two regions are listed, downloads the first region's mask and
compares it with the headless command's mask for the point the server reports; then adds a next
frame through its file chooser and checks that the maps are recomputed with the flow computed
from it and that the new region is listed with that cue. A second test opens a 4000x3000 photo,
which the page shows whole inside the window, segments it where it is clicked, and, once the
server no longer has the image, says so and opens it again.

POLARCUT_BIN names the folder of the built programs (polarcut, sample.png). With
POLARCUT_SCREENSHOT set, the final page is also saved there as a PNG.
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


def click_image_at(driver, x, y):
    """Clicks image pixel (x, y): the overlay's place on the page, then a real mouse press there."""
    rect = driver.execute_script("return document.getElementById('overlay').getBoundingClientRect().toJSON();")
    scale_x = rect["width"] / driver.execute_script("return document.getElementById('overlay').width;")
    scale_y = rect["height"] / driver.execute_script("return document.getElementById('overlay').height;")
    # the browser delivers whole page pixels: the first whole pixel inside image pixel (x, y), as the
    # overlay may sit at a fractional offset (a header of fractional height)
    px = math.ceil(rect["left"] + x * scale_x - 1e-6)
    py = math.ceil(rect["top"] + y * scale_y - 1e-6)
    for kind in ("mousePressed", "mouseReleased"):
        driver.execute_cdp_cmd("Input.dispatchMouseEvent",
                               {"type": kind, "x": px, "y": py, "button": "left", "clickCount": 1})
    return rect


def screenshot(driver):
    return Image.open(io.BytesIO(driver.get_screenshot_as_png())).convert("RGB")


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
        browser.save_screenshot(os.environ["POLARCUT_SCREENSHOT"])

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
