// The page of `polarcut serve`: opens an image on the server, shows the progress of its maps,
// segments at each click and draws every region in its own colour with its number. The newest
// region is the selected one (a click on its line in the list selects another, Esc none): a
// shift-click adds a point inside it, an alt-click or a right-click a point outside it, and the
// server answers the region re-cut; its points are drawn as a small + and − in its colour. z takes
// the selected region's last point back, and once it has none, the last region. A large image
// is shown shrunk to fit the window (clicks are mapped back to its pixels); when the server no
// longer has the image, the page says so and offers to open it again.
'use strict';

// Region colours in turn (the headless command's overlay palette, as CSS colours).
const PALETTE = ['#00ff00', '#ff0000', '#0000ff', '#ffff00', '#ff00ff',
                 '#00ffff', '#ff8000', '#8000ff', '#00ff80', '#ff8080'];
const POLL_MS = 200;

const $ = (id) => document.getElementById(id);
let image = null;       // the server's description of the open image
let regions = [];       // its regions, in the order they were made
let selected = null;    // the number of the region that points go to, or null
let busy = false;       // a segmentation is on its way
let source = null;      // how the image was opened ({url, body}), to open it again
let scale = 1;          // shown size over the image's size (at most 1)

// The server no longer has the open image (removed, dropped for room, or the server restarted).
class GoneError extends Error {}

// How the cues are named on the page.
const CUE_NAMES = { none: 'no cue', flow: 'flow (.flo)', next_frame: 'next frame', right: 'right view' };
function cueName(cue) { return CUE_NAMES[cue] || cue || 'no cue'; }

function colour(number) { return PALETTE[(number - 1) % PALETTE.length]; }

// A region's area (the pixel count of its mask) as the page shows it.
function pixels(area) { return Math.round(area) + ' px'; }

function say(text, isError) {
  $('status').textContent = text;
  $('status').classList.toggle('error', !!isError);
}

async function call(method, url, body, type) {
  const options = { method };
  if (body !== undefined) {
    options.body = body;
    options.headers = { 'Content-Type': type || 'application/octet-stream' };
  }
  const res = await fetch(url, options);
  const data = await res.json().catch(() => ({}));
  if (!res.ok) {
    const message = data.error ? data.error.message : res.statusText;
    // a 404 on the open image's own routes: is it the image that is missing?
    const base = image ? '/api/images/' + image.id : null;
    if (res.status === 404 && base && (url === base || url.startsWith(base + '/'))) {
      const check = await fetch(base).catch(() => null);
      if (check && check.status === 404) throw new GoneError(message);
    }
    throw new Error(message + ' (' + res.status + ')');
  }
  return data;
}

function fail(e) {
  if (!(e instanceof GoneError)) {
    say(e.message, true);
    return;
  }
  $('stage').dataset.ready = 'false';
  $('progress').hidden = true;
  say('This image is no longer on the server (removed, dropped to make room for other images, or the ' +
      'server restarted): its regions are gone.', true);
  $('reopen').hidden = !source;
}

// ---- opening an image ---------------------------------------------------------------------
async function open(url, body) {
  try {
    $('reopen').hidden = true;
    source = { url, body };
    say('Uploading…');
    const edges = $('edges').value;
    const data = await call('POST', url + '?edges=' + encodeURIComponent(edges), body, 'application/octet-stream');
    show(data);
    await waitForMaps();
  } catch (e) {
    fail(e);
  }
}

// Shows the image at the largest size, at most its own, that fits beside the list of regions and
// below the header.
function fit() {
  if (!image) return;
  const stage = $('stage');
  const top = stage.getBoundingClientRect().top;
  const aside = document.querySelector('aside').getBoundingClientRect().width;
  const room = {
    width: Math.max(64, document.documentElement.clientWidth - aside - 64),
    height: Math.max(64, window.innerHeight - Math.max(0, top) - 16),
  };
  scale = Math.min(1, room.width / image.width, room.height / image.height);
  const width = Math.floor(image.width * scale) + 'px', height = Math.floor(image.height * scale) + 'px';
  for (const el of [stage, $('photo'), $('boundary'), $('overlay')]) {
    el.style.width = width;
    el.style.height = height;
  }
}

function show(data) {
  image = data;
  regions = data.regions || [];
  selected = regions.length ? regions[regions.length - 1].number : null;
  const base = '/api/images/' + image.id;
  $('photo').src = base + '/image.png';
  $('photo').width = image.width;
  $('photo').height = image.height;
  $('boundary').removeAttribute('src');
  $('overlay').width = image.width;
  $('overlay').height = image.height;
  $('stage').hidden = false;
  for (const id of ['flow', 'nextFrame', 'right']) $(id).disabled = false;
  $('noCue').disabled = !image.cue || image.cue === 'none';
  $('cue').textContent = 'cue: ' + (image.cue && image.cue !== 'none' ? cueName(image.cue) : 'none') +
                         (image.note ? ' (' + image.note + ')' : '');
  $('allRegions').href = base + '/regions.json';
  fit();
  draw();
}

async function waitForMaps() {
  $('progress').hidden = false;
  $('stage').dataset.ready = 'false';
  for (;;) {
    const data = await call('GET', '/api/images/' + image.id);
    $('progress').value = data.progress;
    if (data.state === 'ready') break;
    if (data.state === 'failed') throw new Error(data.message);
    say('Computing the maps (' + data.edges + ', ' + cueName(data.cue) + '): ' + data.stage + ' ' + Math.round(100 * data.progress) + '%');
    await new Promise((r) => setTimeout(r, POLL_MS));
  }
  $('progress').value = 1;
  $('progress').hidden = true;
  $('boundary').src = '/api/images/' + image.id + '/boundary.png?' + Date.now();
  fit();
  $('stage').dataset.ready = 'true';
  say('Ready: click on an object.');
}

// ---- regions -------------------------------------------------------------------------------
function selectedRegion() { return regions.find((r) => r.number === selected) || null; }

function pointCount(r) { return (r.inside || []).length + (r.outside || []).length; }

// A point's mark centred on image pixel (x, y): a + (inside) or a − (outside), `arm` long, in
// `colour` over a dark edge so that it shows on any image.
function mark(ctx, x, y, inside, colour, px) {
  const arm = 5 * px, cx = x + 0.5, cy = y + 0.5;
  for (const [width, style] of [[4 * px, '#000'], [2 * px, colour]]) {
    ctx.beginPath();
    ctx.moveTo(cx - arm, cy);
    ctx.lineTo(cx + arm, cy);
    if (inside) {
      ctx.moveTo(cx, cy - arm);
      ctx.lineTo(cx, cy + arm);
    }
    ctx.lineWidth = width;
    ctx.strokeStyle = style;
    ctx.stroke();
  }
}

function draw() {
  const ctx = $('overlay').getContext('2d');
  ctx.clearRect(0, 0, $('overlay').width, $('overlay').height);
  const px = 1 / scale;  // one pixel on the page, in image pixels
  for (const r of regions) {
    if (!r.contour.length) continue;
    ctx.beginPath();
    ctx.moveTo(r.contour[0][0] + 0.5, r.contour[0][1] + 0.5);
    for (const p of r.contour) ctx.lineTo(p[0] + 0.5, p[1] + 0.5);
    ctx.closePath();
    ctx.globalAlpha = 0.2;
    ctx.fillStyle = colour(r.number);
    ctx.fill();
    ctx.globalAlpha = 1;
    ctx.lineWidth = (r.number === selected ? 3 : 2) * px;
    ctx.strokeStyle = colour(r.number);
    ctx.stroke();
    ctx.beginPath();
    ctx.arc(r.fixation[0], r.fixation[1], 3 * px, 0, 2 * Math.PI);
    ctx.fill();
    ctx.font = 'bold ' + Math.round(14 * px) + 'px sans-serif';
    ctx.lineWidth = 3 * px;
    ctx.strokeStyle = '#000';
    ctx.strokeText(String(r.number), r.fixation[0] + 5 * px, r.fixation[1] - 5 * px);
    ctx.fillText(String(r.number), r.fixation[0] + 5 * px, r.fixation[1] - 5 * px);
  }
  // the points over every outline
  for (const r of regions) {
    for (const p of r.inside || []) mark(ctx, p[0], p[1], true, colour(r.number), px);
    for (const p of r.outside || []) mark(ctx, p[0], p[1], false, colour(r.number), px);
  }
  const list = $('regions');
  list.textContent = '';
  for (const r of regions) {
    const li = document.createElement('li');
    li.dataset.number = r.number;
    li.classList.toggle('selected', r.number === selected);
    li.title = 'select: shift-click adds a point inside it, alt-click or right-click one outside';
    li.addEventListener('click', (e) => {
      if (e.target.closest('a, button')) return;
      selected = r.number;
      draw();
    });
    const swatch = document.createElement('span');
    swatch.className = 'swatch';
    swatch.style.background = colour(r.number);
    const text = document.createElement('span');
    text.textContent = r.number + ': (' + r.fixation[0] + ', ' + r.fixation[1] + '), ' + pixels(r.area) + ', ' +
                       cueName(r.cue) +
                       (pointCount(r) ? ', +' + (r.inside || []).length + ' −' + (r.outside || []).length : '');
    text.className = 'description';
    const mask = document.createElement('a');
    mask.href = '/api/images/' + image.id + '/regions/' + r.number + '/mask.png';
    mask.download = 'region_' + r.number + '.png';
    mask.textContent = 'mask';
    mask.className = 'mask';
    const remove = document.createElement('button');
    remove.type = 'button';
    remove.textContent = 'remove';
    remove.addEventListener('click', () => removeRegion(r.number));
    li.append(swatch, text, mask, remove);
    list.append(li);
  }
  $('allRegions').hidden = !image;
}

async function segmentAt(x, y) {
  if (!image || busy || $('stage').dataset.ready !== 'true') return;
  busy = true;
  try {
    const r = await call('POST', '/api/images/' + image.id + '/segment', JSON.stringify({ x, y }), 'application/json');
    if (r.found) {
      regions.push(r);
      selected = r.number;
      say('Region ' + r.number + ': ' + pixels(r.area) + ' in ' + r.seconds.total.toFixed(3) + ' s (' + cueName(r.cue) + ').');
    } else {
      say('No closed region around (' + x + ', ' + y + ').', true);
    }
    draw();
  } catch (e) {
    fail(e);
  } finally {
    busy = false;
  }
}

// Region `number` re-cut with its points changed: `request` (the server answers the region).
async function changePoints(number, request, done) {
  if (!image || busy || $('stage').dataset.ready !== 'true') return;
  busy = true;
  try {
    const r = await request();
    if (r.found) {
      const at = regions.findIndex((q) => q.number === number);
      if (at >= 0) regions[at] = r;
      say(done(r) + ' Region ' + number + ': ' + pixels(r.area) + ' in ' + r.seconds.total.toFixed(3) + ' s.');
    } else {
      say(r.message, true);
    }
    draw();
  } catch (e) {
    fail(e);
  } finally {
    busy = false;
  }
}

function addPoint(x, y, inside) {
  const r = selectedRegion();
  if (!r) {
    say('Select a region first (click on its line in the list), then add points to it.', true);
    return;
  }
  const url = '/api/images/' + image.id + '/regions/' + r.number + '/points';
  changePoints(r.number, () => call('POST', url, JSON.stringify({ x, y, inside }), 'application/json'),
               () => (inside ? 'Inside' : 'Outside') + ' point (' + x + ', ' + y + ') added.');
}

function takeBackPoint(r) {
  const url = '/api/images/' + image.id + '/regions/' + r.number + '/points/last';
  changePoints(r.number, () => call('DELETE', url), () => 'Last point taken back.');
}

async function removeRegion(number) {
  try {
    const data = await call('DELETE', '/api/images/' + image.id + '/regions/' + number);
    regions = data.regions;
    if (!selectedRegion()) selected = regions.length ? regions[regions.length - 1].number : null;
    draw();
    say('Region ' + number + ' removed.');
  } catch (e) {
    fail(e);
  }
}

// ---- events --------------------------------------------------------------------------------
// The image pixel under a mouse event.
function pixelAt(e) {
  const rect = $('overlay').getBoundingClientRect();
  const x = Math.floor((e.clientX - rect.left) * image.width / rect.width);
  const y = Math.floor((e.clientY - rect.top) * image.height / rect.height);
  return [Math.min(image.width - 1, Math.max(0, x)), Math.min(image.height - 1, Math.max(0, y))];
}
// A click starts a new region; with a region selected, shift-click adds a point inside it and
// alt-click (or a right-click, below) a point outside it.
$('overlay').addEventListener('click', (e) => {
  if (!image) return;
  const [x, y] = pixelAt(e);
  if ((e.shiftKey || e.altKey) && selectedRegion()) addPoint(x, y, !e.altKey);
  else segmentAt(x, y);
});
$('overlay').addEventListener('contextmenu', (e) => {
  e.preventDefault();
  if (!image) return;
  const [x, y] = pixelAt(e);
  addPoint(x, y, false);
});
$('file').addEventListener('change', () => {
  const f = $('file').files[0];
  if (f) open('/api/images', f);
  $('file').value = '';
});
$('sample').addEventListener('click', () => open('/api/sample', undefined));
$('reopen').addEventListener('click', () => { if (source) open(source.url, source.body); });
window.addEventListener('resize', () => { fit(); draw(); });
// A cue: the file goes to the image's route of that kind; the maps are then recomputed with it.
async function setCue(request) {
  try {
    show(await request());
    await waitForMaps();
  } catch (e) {
    fail(e);
  }
}
for (const [input, route] of [['flow', 'flow'], ['nextFrame', 'next_frame'], ['right', 'right']]) {
  $(input).addEventListener('change', () => {
    const f = $(input).files[0];
    $(input).value = '';
    if (f && image) setCue(() => call('POST', '/api/images/' + image.id + '/' + route, f));
  });
}
$('noCue').addEventListener('click', () => {
  if (image) setCue(() => call('DELETE', '/api/images/' + image.id + '/cues'));
});
$('showBoundary').addEventListener('change', () => { $('boundary').hidden = !$('showBoundary').checked; });
document.addEventListener('keydown', (e) => {
  if (e.target.tagName === 'INPUT' && e.target.type !== 'checkbox') return;
  if (e.key === 'z' && image && !busy) {
    const r = selectedRegion();
    if (r && pointCount(r)) takeBackPoint(r);
    else if (regions.length) removeRegion(regions[regions.length - 1].number);
  }
  if (e.key === 'Escape') {
    selected = null;
    draw();
  }
  if (e.key === 'b') {
    $('showBoundary').checked = !$('showBoundary').checked;
    $('boundary').hidden = !$('showBoundary').checked;
  }
});
