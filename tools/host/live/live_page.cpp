// The live view's page: one HTML document, its script and its style, served from memory as
// three resources, so that the page's policy can forbid inline script and style.
#include "live_server.h"

namespace pralix::host {

// Supplies the browser side of the live view as three constant texts: markup, style and script.
// The markup links to /live.css and /live.js, and its ids tie the three together, so renaming one
// means changing it wherever it is used. In the browser, poll fetches /status.json every second
// into st and redraws the numbers, grid, member cameras and plot. Status replies and image events
// raise latest, and loadImage fetches a picture when that differs from shown. Debug messages come
// by event stream or by polling, and the control buttons post JSON to /control.
const char* livePage() {
    // The raw string ends at the first closing parenthesis followed by PAGE and a quote, so the
    // markup must not contain that sequence. The script tag stands last because the script looks
    // up elements as soon as it runs. The controls section stays hidden until a status reply
    // reports controls as true. The rate options have no value attribute, so their text is the
    // number loadImage divides by. The members box starts empty: the script adds one figure per
    // port, reuses it afterwards, and reloads its picture when the image number changes or more
    // than 2 seconds have passed.
    return R"PAGE(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Pralix live view</title>
<link rel="stylesheet" href="/live.css">
</head><body>
<header><h1>Pralix live view</h1><span id="port"></span><span id="state">connecting</span>
<span>image <b id="image-number">-</b></span>
<label>pictures per second <select id="rate"><option>1</option><option>2</option><option selected>4</option><option>10</option></select></label></header>
<main><div>
<section><h2>Latest image <span id="imgsize"></span></h2>
<div id="view"><img id="live" alt="latest image"><svg id="grid" preserveAspectRatio="none"></svg></div>
<div id="noimage">No image yet.</div></section>
<section id="membersection"><h2>Member cameras</h2><div id="members"></div></section>
</div><div>
<section><h2>Numbers</h2><table id="numbers">
<tr><td>images</td><td class="v" id="images">0</td></tr>
<tr><td>timeouts</td><td class="v" id="timeouts">0</td></tr>
<tr><td>other failures</td><td class="v" id="failures">0</td></tr>
<tr><td>images per second</td><td class="v" id="ips">0</td></tr>
<tr><td>running for</td><td class="v" id="seconds">0 s</td></tr></table></section>
<section><h2>Timings of the last images (ms)</h2><canvas id="plot" width="340" height="170"></canvas><div id="legend"></div></section>
<section><h2>imageStatus</h2><pre id="imagestatus">-</pre><h2 class="below">stat</h2><pre id="stat">-</pre></section>
<section id="controls" hidden><h2>Controls</h2>
<button id="trig">Trigger (trig)</button><button id="reset">Reset</button><br>
calibration set <input id="calibset" type="number" min="0" value="0"><button id="calib">Switch</button><br>
property <input id="propname" placeholder="name"> = <input id="propvalue" type="number" value="0"><button id="setprop">Set</button>
<pre id="reply"></pre></section>
<section><h2>Debug messages</h2><pre id="messages"></pre></section>
</div></main>
<div id="full"><img id="fullimg" alt="full resolution"></div>
<div id="fullbar"><span id="fullinfo"></span> <button id="close">Close (Esc)</button></div>
<script src="/live.js"></script></body></html>
)PAGE";
}

// The pointer refers to a string literal, so it stays valid for the whole run and must not be
// freed. Some rules depend on the script: poll sets the class ended on the state label, dragging
// in the full view toggles the class dragging, and the full view and its bar start with
// display:none until a click sets their display to block. Closing sets it back to none and drops
// the picture's source.
const char* livePageStyle() {
    // The view box is an inline-block, so it shrinks to the picture, and the grid laid over it at
    // 100% in both directions covers exactly the image. The grid's viewBox is in grabbed pixels
    // and its aspect isn't preserved, so lines stay on the camera borders at any display size.
    // Without pointer-events:none the grid would be the target of clicks on the picture. The
    // canvas is drawn at 340 x 170 and stretched to the column's width. In the full view,
    // pixelated rendering shows enlarged pixels as blocks instead of smoothing them.
    return R"PAGE(*{box-sizing:border-box}
body{margin:0;font:13px/1.35 system-ui,sans-serif;background:#1d2024;color:#e4e6e8}
header{display:flex;gap:16px;align-items:baseline;padding:6px 12px;background:#2a2e33}
header h1{font-size:15px;margin:0}
#state{color:#8fd18f}#state.ended{color:#e0a050}
main{display:grid;grid-template-columns:minmax(0,1fr) 360px;gap:10px;padding:10px}
section{background:#25292e;border-radius:4px;padding:8px;margin-bottom:10px}
h2{font-size:12px;text-transform:uppercase;letter-spacing:.05em;color:#9aa3ad;margin:0 0 6px}
#view{position:relative;display:inline-block;max-width:100%;cursor:zoom-in;background:#000}
#view img{display:block;max-width:100%;max-height:calc(100vh - 120px)}
#grid{position:absolute;left:0;top:0;width:100%;height:100%;pointer-events:none}
#noimage{padding:40px;color:#9aa3ad}
table{border-collapse:collapse;width:100%}td{padding:1px 4px}td.v{text-align:right;font-variant-numeric:tabular-nums}
pre{margin:0;white-space:pre-wrap;word-break:break-all;font:11px/1.3 ui-monospace,monospace;max-height:160px;overflow:auto}
#messages{max-height:220px}
#members{display:flex;flex-wrap:wrap;gap:6px}
#members figure{margin:0;width:170px}#members img{width:100%;background:#000;display:block}
#members figcaption{font-size:11px;color:#9aa3ad}
#plot{width:100%;height:170px;background:#1b1e22}
#legend span{display:inline-block;margin-right:8px;font-size:11px}
#legend i{display:inline-block;width:10px;height:3px;margin-right:3px;vertical-align:middle}
#controls input{width:90px;background:#1b1e22;color:#e4e6e8;border:1px solid #444;padding:2px}
#controls button{margin:2px 4px 2px 0}
#full{position:fixed;inset:0;background:#000;overflow:auto;display:none;cursor:grab;z-index:9}
#full.dragging{cursor:grabbing}#full img{display:block;image-rendering:pixelated}
#fullbar{position:fixed;top:8px;right:12px;z-index:10;display:none;background:#2a2e33;padding:4px 8px;border-radius:4px}
h2.below{margin-top:6px}
)PAGE";
}

// loadImage runs every 50 ms but starts a fetch only if none is under way, latest differs from
// shown, and 1000 / rate ms have passed since the last start: 250 ms at 4 pictures per second.
// Both onload and onerror clear loading, or one failed fetch would end the pictures for good;
// after an error shown stays behind, so a later tick tries again. The new picture loads in a
// separate Image, which keeps the old one visible meanwhile. The width asked for follows the
// screen: an 800 pixel column at device ratio 2 requests 1600, with 4096 as the limit.
const char* livePageScript() {
    // With the event stream, poll requests the timing history until timings is non-empty; after
    // that, image events append only newer images and keep the last 300. Without the stream each
    // poll replaces the list. In the plot a null value breaks the line, and a maximum of 0 becomes
    // 1 to avoid dividing by zero. For 2 cameras and 3 scans on 2000 x 1500, drawGrid makes cells
    // of 1000 x 500, so camera 2 in scan 3 starts at (1000, 1000). Names pass through esc because
    // the grid is assigned as innerHTML. The message box keeps its last 40000 characters once it
    // exceeds 60000.
    return R"PAGE("use strict";
const $ = id => document.getElementById(id);
const streaming = new URLSearchParams(location.search).get("events") !== "0";
let st = null, timings = [], latest = 0, shown = 0, loading = false, lastLoad = 0, running = true;
const palette = ["#f0c040","#60b0f0","#e06060","#70d070","#c080f0","#f09050","#50d0c0","#d0d0d0","#a0a040","#f070b0"];

function text(id, v) { const e = $(id); if (e.textContent !== String(v)) e.textContent = v; }

function drawGrid() {
  const svg = $("grid");
  if (!st || !st.scanner) { svg.innerHTML = ""; return; }
  const w = st.grabbed.width, h = st.grabbed.height, cams = Math.max(1, st.members.length), scans = Math.max(1, st.scans);
  svg.setAttribute("viewBox", "0 0 " + w + " " + h);
  let s = "";
  const cw = w / cams, sh = h / scans, fs = Math.max(10, Math.min(cw, sh) / 9);
  for (let r = 0; r < scans; r++) for (let c = 0; c < cams; c++) {
    const m = st.members[c] || {name: "camera " + (c + 1)};
    s += '<rect x="' + c * cw + '" y="' + r * sh + '" width="' + cw + '" height="' + sh +
         '" fill="none" stroke="#ffd040" stroke-width="' + fs / 8 + '" vector-effect="non-scaling-stroke"/>' +
         '<text x="' + (c * cw + fs / 2) + '" y="' + (r * sh + fs * 1.2) + '" font-size="' + fs +
         '" fill="#ffd040" stroke="#000" stroke-width="' + fs / 12 + '" paint-order="stroke">' +
         esc(m.name) + ' \u00b7 scan ' + (r + 1) + '</text>';
  }
  svg.innerHTML = s;
}
function esc(s) { return String(s).replace(/[&<>"]/g, c => ({"&":"&amp;","<":"&lt;",">":"&gt;",'"':"&quot;"})[c]); }

function loadImage() {
  const now = performance.now(), rate = +$("rate").value;
  if (loading || latest === shown || now - lastLoad < 1000 / rate) return;
  loading = true; lastLoad = now;
  const img = $("live"), view = $("view");
  const want = Math.round(Math.min(4096, (view.parentElement.clientWidth || 800) * (window.devicePixelRatio || 1)));
  const next = new Image();
  const n = latest;
  next.onload = () => { img.src = next.src; shown = n; loading = false; $("noimage").hidden = true; };
  next.onerror = () => { loading = false; };
  next.src = "/image/latest.jpg?width=" + want + "&n=" + n;
}

function members() {
  const box = $("members");
  if (!st || !st.members.length) { $("membersection").hidden = true; return; }
  $("membersection").hidden = false;
  for (const m of st.members) {
    let f = document.getElementById("member" + m.port);
    if (!f) {
      f = document.createElement("figure"); f.id = "member" + m.port;
      f.innerHTML = '<img alt=""><figcaption></figcaption>'; box.appendChild(f);
    }
    const img = f.querySelector("img"), cap = f.querySelector("figcaption");
    cap.textContent = m.name + " (port " + m.port + ", " + m.width + " x " + m.height + ")" +
      (m.latestImage === null ? ": no image on this port yet" + (st.scanner ? " (the scanner passes member images to the host for its PassThru scans only)" : "") : ", image " + m.latestImage);
    // Asking keeps the host reading member images; it answers 404 until one came.
    const now = Date.now();
    if (f.dataset.n !== String(m.latestImage) || now - (+f.dataset.at || 0) > 2000) {
      f.dataset.n = String(m.latestImage); f.dataset.at = now;
      img.src = "/image/latest.jpg?width=340&port=" + m.port + "&n=" + m.latestImage + "&t=" + now;
    }
  }
}

function plot() {
  const cv = $("plot"), g = cv.getContext("2d"), W = cv.width, H = cv.height;
  g.clearRect(0, 0, W, H);
  if (!timings.length) return;
  const t = timings, series = [["trigger to completion", x => x.completionMs], ["reading rows", x => x.readMs]];
  const ports = [...new Set(t.flatMap(x => x.cameras.map(c => c.port)))].sort((a, b) => a - b);
  for (const p of ports) for (const k of ["collect", "prefilter", "resample", "process"])
    series.push(["port " + p + " " + k, x => { const c = x.cameras.filter(c => c.port === p); return c.length ? c.reduce((s, c) => s + c[k + "Ms"], 0) / c.length : null; }]);
  let max = 0;
  for (const [, f] of series) for (const x of t) { const v = f(x); if (v !== null && v > max) max = v; }
  max = max > 0 ? max * 1.1 : 1;
  g.fillStyle = "#9aa3ad"; g.font = "10px sans-serif"; g.fillText(max.toFixed(1) + " ms", 2, 10); g.fillText("0", 2, H - 2);
  const n = Math.max(2, t.length), legend = [];
  series.forEach(([name, f], i) => {
    const col = palette[i % palette.length]; g.strokeStyle = col; g.lineWidth = 1; g.beginPath();
    let on = false;
    t.forEach((x, j) => { const v = f(x); if (v === null) { on = false; return; }
      const X = 30 + (W - 32) * j / (n - 1), Y = H - 2 - (H - 14) * v / max;
      if (on) g.lineTo(X, Y); else g.moveTo(X, Y); on = true; });
    g.stroke();
    legend.push([col, name]);
  });
  // Built as elements: the page's policy allows no style attributes in markup.
  const key = JSON.stringify(legend) + t[0].image + "/" + t[t.length - 1].image;
  const box = $("legend");
  if (box.dataset.key === key) return;
  box.dataset.key = key; box.textContent = "";
  for (const [col, name] of legend) {
    const span = document.createElement("span"), mark = document.createElement("i");
    mark.style.background = col; span.append(mark, name); box.append(span);
  }
  const range = document.createElement("span");
  range.textContent = "images " + t[0].image + " to " + t[t.length - 1].image; box.append(range);
}

async function poll() {
  try {
    // With the event stream the timings come one image at a time; the first poll brings the
    // history.
    const r = await fetch(streaming && timings.length ? "/status.json?timings=0" : "/status.json", {cache: "no-store"});
    st = await r.json();
    if (st.timings) timings = st.timings;
    text("port", st.grabbed.name + " on port " + st.grabbed.port + ", " + st.grabbed.width + " x " + st.grabbed.height + ", " + st.grabbed.bitsPerPixel + " bit");
    text("imgsize", st.grabbed.width + " x " + st.grabbed.height);
    text("images", st.images); text("timeouts", st.timeouts); text("failures", st.failures);
    text("ips", st.imagesPerSecond.toFixed(1)); text("seconds", st.seconds.toFixed(0) + " s");
    text("imagestatus", st.imageStatus || "-"); text("stat", st.stat.length ? st.stat.join("\n") : "-");
    if (st.latestImage > latest) latest = st.latestImage;
    if (latest) text("image-number", latest);
    running = st.running;
    text("state", running ? "grabbing" : "ended"); $("state").className = running ? "" : "ended";
    $("controls").hidden = !st.controls;
    drawGrid(); members(); plot();
  } catch (e) { text("state", "no answer from the host"); $("state").className = "ended"; }
}

function addMessage(line) {
  const box = $("messages"), stick = box.scrollTop + box.clientHeight >= box.scrollHeight - 4;
  box.textContent += line + "\n";
  if (box.textContent.length > 60000) box.textContent = box.textContent.slice(-40000);
  if (stick) box.scrollTop = box.scrollHeight;
}

function events() {
  const es = new EventSource("/events");
  es.addEventListener("image", e => {
    const d = JSON.parse(e.data);
    if (d.image > latest) { latest = d.image; text("image-number", latest); }
    if (timings.length && d.image > timings[timings.length - 1].image) { timings.push(d); if (timings.length > 300) timings.shift(); }
  });
  es.addEventListener("debug", e => addMessage(JSON.parse(e.data)));
  es.addEventListener("end", () => { es.close(); running = false; poll(); });
}

async function control(body) {
  $("reply").textContent = "...";
  try {
    const r = await fetch("/control", {method: "POST", headers: {"Content-Type": "application/json"}, body: JSON.stringify(body)});
    const t = await r.text();
    let reply = t; try { reply = JSON.parse(t).reply; } catch (e) {}
    $("reply").textContent = body.action + ": " + reply;
  } catch (e) { $("reply").textContent = "no answer"; }
}
$("trig").onclick = () => control({action: "trig"});
$("reset").onclick = () => control({action: "reset"});
$("calib").onclick = () => control({action: "calib", set: parseInt($("calibset").value, 10) || 0});
$("setprop").onclick = () => control({action: "set", name: $("propname").value, value: parseInt($("propvalue").value, 10) || 0});

// Full resolution: the PNG of the image on show, panned by dragging or scrolling.
const full = $("full");
$("view").onclick = () => {
  if (!shown) return;
  $("fullimg").src = "/image/latest.png?n=" + shown;
  text("fullinfo", "image " + shown + " at full resolution: drag to pan");
  full.style.display = "block"; $("fullbar").style.display = "block";
};
function closeFull() { full.style.display = "none"; $("fullbar").style.display = "none"; $("fullimg").removeAttribute("src"); }
$("close").onclick = closeFull;
document.addEventListener("keydown", e => { if (e.key === "Escape") closeFull(); });
let drag = null;
full.addEventListener("mousedown", e => { drag = [e.clientX, e.clientY, full.scrollLeft, full.scrollTop]; full.classList.add("dragging"); e.preventDefault(); });
window.addEventListener("mouseup", () => { drag = null; full.classList.remove("dragging"); });
window.addEventListener("mousemove", e => { if (drag) { full.scrollLeft = drag[2] - (e.clientX - drag[0]); full.scrollTop = drag[3] - (e.clientY - drag[1]); } });

// "?events=0" polls the messages instead of holding an event stream open (for a proxy that
// buffers streams, or a headless browser whose virtual time waits for every open request).
let messageSeen = 0;
async function pollMessages() {
  try {
    const r = await fetch("/messages.json?since=" + messageSeen, {cache: "no-store"});
    const m = await r.json();
    for (const line of m.lines) addMessage(line);
    messageSeen = m.last;
  } catch (e) {}
}
if (streaming) events(); else setInterval(pollMessages, 1000);
poll();
setInterval(poll, 1000);
setInterval(loadImage, 50);
)PAGE";
}

}  // namespace pralix::host
