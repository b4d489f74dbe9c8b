/*
 * Builds the live page as one string: a fixed head with the styles, a small script holding the
 * server's settings, and a fixed body with the page's program. In the browser, that program loads
 * /history.json once, then asks for /readings.json again and again. Each answer is added to the
 * history held in the browser, and the tables and charts are redrawn from it. When an answer
 * fails, or its newest reading is too old, the last values stay on screen, dimmed under a banner.
 * Both fixed parts are sent as they stand, so whatever depends on the server must come through the
 * settings.
 */
#include "serve/live_page.h"

#include <cstdio>

namespace kelvix::host::serve {
namespace {

// Sensor names come from the machine: they are set as text, never as markup.
//
// A row's state, from its temperature and the chip's limits (in the page's
// unit; margins of 5 °C, 9 °F):
//   critical  at or above crit
//   hot       at or above max
//   warm      within the margin below max, or below crit when there is no max
//   normal    otherwise (also when the chip gives no limit)
// The state is written out in its own column beside the colour, so that the
// colour is never the only sign of it.
const char* const page_head = R"html(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>kelvix temperatures</title>
<style>
body { font-family: sans-serif; margin: 1.5em; color: #222; }
h1 { font-size: 1.4em; margin: 0 0 .3em; }
#status { color: #666; margin: 0 0 1em; }
#stale { margin: 0 0 1em; padding: .6em 1em; border: 2px solid #8a5a00; border-radius: .3em;
         background: #ffe08a; color: #3d2800; font-size: 1.15em; font-weight: bold; }
#stale[hidden] { display: none; }
#sources.stale { opacity: .4; filter: grayscale(1); }
section { margin: 0 0 1.5em; }
h2 { font-size: 1.1em; margin: 0 0 .4em; }
h3 { font-size: 1em; margin: .8em 0 .3em; }
table { border-collapse: collapse; }
th, td { padding: .15em .8em; text-align: right; white-space: nowrap; }
th.sensor, td.sensor, th.name, td.name, th.state, td.state { text-align: left; }
td.name { color: #777; font-size: .85em; }
td.swatch { padding: 0 .3em; }
td.swatch svg { display: inline; margin: 0; background: none; border: 0; }
td.limit { color: #555; }
.error { color: #a00; }
td.alarm { color: #fff; background: #c00; font-weight: bold; }
tr.outside td { color: #777; }
tr.warm td.temperature, tr.warm td.state { background: #fff0b3; color: #5c4300; }
tr.hot td.temperature, tr.hot td.state { background: #ffb870; color: #4a1d00; font-weight: bold; }
tr.critical td.temperature, tr.critical td.state { background: #b00000; color: #fff; font-weight: bold; }
tr.sensor.focused td { background: #e8f0ff; }
tr.low td.value, tr.low td.state, tr.high td.value, tr.high td.state { background: #ffb870; color: #4a1d00; font-weight: bold; }
tr.alarmed td.value, tr.alarmed td.state { background: #b00000; color: #fff; font-weight: bold; }
svg.chart { display: block; margin: .5em 0 0; background: #f7f7f7; border: 1px solid #ddd; }
svg.chart text { font-size: 10px; fill: #666; }
svg.chart.focus polyline { opacity: .12; }
svg.chart.focus polyline.focused { opacity: 1; stroke-width: 3; }
ul.legend { list-style: none; margin: .3em 0 0; padding: 0; max-width: 640px; display: flex; flex-wrap: wrap; gap: .1em .9em; }
ul.legend li { font-size: .8em; white-space: nowrap; cursor: default; }
ul.legend li.focused { font-weight: bold; }
ul.legend svg { vertical-align: middle; margin-right: .2em; }
</style>
)html";

// A sensor's position in `reading.sensors` ties together its row, legend key, line and place in
// each remembered round. Position 9 takes hue 9 % 8 = 1 and dash pattern 1; position 32 looks like
// 0 again. remember() therefore stores null for a sleeping sensor instead of leaving it out, which
// would shift those after it. refresh() arms its next timer only once the current request has
// ended, so two never overlap. show() builds every section before it replaces the old ones, so an
// error while building leaves the previous tables in place for the banner to mark as stale.
const char* const page_body = R"html(</head>
<body data-refreshes="0" data-stale="false">
<h1>kelvix temperatures</h1>
<div id="stale" role="alert" hidden></div>
<p id="status">waiting for the first reading</p>
<div id="sources"></div>
<script>
"use strict";
// 8 hues a colour-blind eye tells apart, each in 4 dash patterns: 32 lines
// that differ, and a legend and hover to pick one out.
const hues = ["#0072b2", "#e69f00", "#009e73", "#d55e00", "#56b4e9", "#cc79a7", "#444444", "#b8a000"];
const dashes = ["", "7 3", "2 2.5", "9 3 2 3"];
const lineStyle = index => ({colour: hues[index % hues.length],
                             dash: dashes[Math.floor(index / hues.length) % dashes.length]});
let history = [];
let refreshes = 0;
let newestShown = null; // the newest reading's time, seconds since 1970

function element(tag, attributes, text) {
  const made = document.createElement(tag);
  for (const name in attributes) made.setAttribute(name, attributes[name]);
  if (text !== undefined) made.textContent = text;
  return made;
}

function svgElement(tag, attributes) {
  const made = document.createElementNS("http://www.w3.org/2000/svg", tag);
  for (const name in attributes) made.setAttribute(name, attributes[name]);
  return made;
}

function sample(index) {
  const style = lineStyle(index);
  const svg = svgElement("svg", {width: 26, height: 8, "aria-hidden": "true"});
  svg.append(svgElement("line", {x1: 1, y1: 4, x2: 25, y2: 4, stroke: style.colour, "stroke-width": 2,
                                 "stroke-dasharray": style.dash}));
  return svg;
}

function timeText(seconds) { return new Date(seconds * 1000).toLocaleTimeString(); }

function stateOf(sensor, unit) {
  if (sensor.asleep) return {name: "asleep", text: "asleep"};
  const value = sensor.temperature;
  if (typeof value !== "number") return {name: "unknown", text: "no value"};
  const max = typeof sensor.max === "number" ? sensor.max : null;
  const crit = typeof sensor.crit === "number" ? sensor.crit : null;
  const margin = unit === "F" ? 9 : 5;
  if (crit !== null && value >= crit) return {name: "critical", text: "CRITICAL: at or over crit"};
  if (max !== null && value >= max) return {name: "hot", text: "HOT: at or over max"};
  const limit = max !== null ? max : crit;
  if (limit !== null && value >= limit - margin)
    return {name: "warm", text: "warm: near " + (max !== null ? "max" : "crit")};
  return {name: "normal", text: limit === null ? "ok (no limit)" : "ok"};
}

// A fan's or voltage's state: the chip's alarm, then its own limits.
function readingStateOf(entry) {
  if (entry.asleep) return {name: "asleep", text: "asleep"};
  if (typeof entry.value !== "number") return {name: "unknown", text: "no value"};
  if (entry.alarm === true) return {name: "alarmed", text: "ALARM"};
  if (typeof entry.min === "number" && entry.min > 0 && entry.value < entry.min) return {name: "low", text: "LOW: under min"};
  if (typeof entry.max === "number" && entry.max > 0 && entry.value > entry.max) return {name: "high", text: "HIGH: over max"};
  const limited = typeof entry.min === "number" || typeof entry.max === "number";
  return {name: "normal", text: limited ? "ok" : "ok (no limit)"};
}

// SpeedFan's fans or voltages, one table: name, slot name, value, limits, state.
function readingTable(section, title, entries, format) {
  if (!entries || !entries.length) return;
  section.append(element("h3", {}, title + ": " + entries.length));
  const table = element("table", {"class": title});
  const head = element("tr");
  for (const name of ["sensor", "slot", "value", "min", "max", "state"]) head.append(element("th", {"class": name}, name));
  table.append(head);
  const limit = value => typeof value === "number" ? format(value) : "";
  for (const entry of entries) {
    const state = readingStateOf(entry);
    const row = element("tr", {"class": "reading " + state.name, "data-state": state.name});
    row.append(element("td", {"class": "sensor"}, entry.name));
    row.append(element("td", {"class": "name"}, String(entry.slot)));
    row.append(element("td", {"class": "value"}, entry.asleep ? "asleep" : limit(entry.value)));
    row.append(element("td", {"class": "limit min"}, limit(entry.min)));
    row.append(element("td", {"class": "limit max"}, limit(entry.max)));
    row.append(element("td", {"class": "state"}, state.text));
    table.append(row);
  }
  section.append(table);
}

function remember(readings) {
  if (!readings.length) return; // no round yet: nothing to draw, no time to place it at
  let newest = 0;
  const round = {};
  for (const reading of readings) {
    newest = Math.max(newest, reading.time);
    if (!reading.error) round[reading.source] = reading.sensors.map(sensor => sensor.asleep ? null : sensor.temperature);
  }
  // As the server's history does: no closer than its step, as far back as it reaches.
  if (history.length && newest < history[history.length - 1].time + historyStepSeconds * 0.9) return;
  history.push({time: newest, temperatures: round});
  while (history.length && history[0].time < newest - historySeconds) history.shift();
}

function spanText(seconds) {
  if (seconds >= 7200) return "last " + Math.round(seconds / 3600) + " hours";
  if (seconds >= 120) return "last " + Math.round(seconds / 60) + " minutes";
  return "last " + Math.round(seconds) + " s";
}

// The line picked out by hover or keyboard focus; kept across refreshes,
// which redraw everything.
let focused = null; // {source, index}

function markFocus(section, index) {
  const svg = section.querySelector("svg.chart");
  if (svg) svg.classList.toggle("focus", index !== null);
  for (const marked of section.querySelectorAll(".focused")) marked.classList.remove("focused");
  if (index === null) return;
  for (const marked of section.querySelectorAll("[data-line=\"" + index + "\"]")) marked.classList.add("focused");
}

function focusLine(section, index) {
  focused = index === null ? null : {source: section.dataset.source, index: index};
  markFocus(section, index);
}

// A redrawn row under the pointer never hears it leave: moving onto
// anything that is not a line's row or key lets the line go.
document.addEventListener("mouseover", event => {
  if (!focused || event.target.closest("[data-line]")) return;
  focused = null;
  for (const section of document.querySelectorAll("section.source")) markFocus(section, null);
});

function focusable(section, target, index) {
  target.dataset.line = index;
  target.addEventListener("mouseenter", () => focusLine(section, index));
  target.addEventListener("mouseleave", () => focusLine(section, null));
  target.addEventListener("focus", () => focusLine(section, index));
  target.addEventListener("blur", () => focusLine(section, null));
}

function chart(section, source, names, unit) {
  const count = names.length;
  const width = 640, height = count > 8 ? 260 : 160, left = 36, right = 8, top = 8, bottom = 18;
  const points = history.filter(round => round.temperatures[source] && round.time >= history[history.length - 1].time - historySeconds);
  const svg = svgElement("svg", {width: width, height: height, "class": "chart", "data-points": points.length,
                                 role: "img", "aria-label": "temperatures of " + source + " over time"});
  section.append(svg);
  if (points.length === 0) return;
  let low = Infinity, high = -Infinity;
  for (const round of points) {
    for (const value of round.temperatures[source]) {
      if (value === null) continue;
      low = Math.min(low, value);
      high = Math.max(high, value);
    }
  }
  if (!isFinite(low)) return;
  if (high - low < 2) { low -= 1; high += 1; }
  // The chart spans the rounds it has, up to the history kept: a server
  // that started a minute ago fills the width with that minute.
  const newest = points[points.length - 1].time;
  const span = Math.min(historySeconds, Math.max(newest - points[0].time, intervalSeconds));
  const oldest = newest - span;
  const x = time => left + (width - left - right) * (time - oldest) / span;
  const y = value => top + (height - top - bottom) * (high - value) / (high - low);
  for (const [value, anchor] of [[high, top + 8], [low, height - bottom]]) {
    const label = svgElement("text", {x: 2, y: anchor});
    label.textContent = value.toFixed(0) + " °" + unit;
    svg.append(label);
  }
  const axis = svgElement("text", {x: left, y: height - 4, "class": "span"});
  axis.textContent = spanText(span);
  svg.append(axis);
  const legend = element("ul", {"class": "legend"});
  for (let index = 0; index < count; ++index) {
    const coordinates = [];
    for (const round of points) {
      const value = round.temperatures[source][index];
      if (value !== undefined && value !== null) coordinates.push(x(round.time).toFixed(1) + "," + y(value).toFixed(1));
    }
    if (coordinates.length === 1) coordinates.push(coordinates[0]);
    const style = lineStyle(index);
    const line = svgElement("polyline", {points: coordinates.join(" "), fill: "none", stroke: style.colour,
                                         "stroke-width": 1.5, "stroke-dasharray": style.dash, "data-line": index});
    const title = svgElement("title", {});
    title.textContent = names[index];
    line.append(title);
    svg.append(line);
    const key = element("li", {tabindex: 0});
    key.append(sample(index), document.createTextNode(names[index]));
    focusable(section, key, index);
    legend.append(key);
  }
  if (count > 1) section.append(legend);
}

function show(readings) {
  const sections = [];
  for (const reading of readings) {
    const section = element("section", {"class": "source", "data-source": reading.source});
    if (reading.error) {
      section.append(element("h2", {}, reading.source + ": down"));
      section.append(element("p", {"class": "error"}, reading.error));
      sections.push(section);
      continue;
    }
    const count = reading.sensors.length;
    section.append(element("h2", {}, reading.source + ": " + count + (count === 1 ? " sensor" : " sensors")));
    // The machine's sensors the plugin's reading does not hold (a CPU
    // package, the ones its record had no room for) are listed after its
    // own, greyed, with no swatch and no plugin name.
    const outside = (reading.extra || []).concat((reading.not_in_reading || []).filter(s => s.reason !== "excluded"));
    if (outside.length)
      section.append(element("p", {"class": "outside"}, outside.length + " more of the machine's sensors, not in the plugin's reading"));
    const all = reading.sensors.concat(outside);
    const withLoad = reading.sensors.some(sensor => sensor.load !== null);
    const withAlarms = all.some(sensor => sensor.alarm === true || sensor.alarm === false);
    const withMax = all.some(sensor => typeof sensor.max === "number");
    const withCrit = all.some(sensor => typeof sensor.crit === "number");
    const degrees = value => value.toFixed(1) + " °" + reading.unit;
    const table = element("table");
    const head = element("tr");
    for (const title of ["", "sensor", "plugin's name", "temperature"].concat(withMax ? ["max"] : [], withCrit ? ["crit"] : [],
                                                                             ["state"], withLoad ? ["load"] : [],
                                                                             withAlarms ? ["alarm"] : [])) {
      const cell = element("th", {}, title);
      if (title === "sensor" || title === "state") cell.className = title;
      if (title === "plugin's name") cell.className = "name";
      head.append(cell);
    }
    table.append(head);
    const addRow = (sensor, inReading, index) => {
      const state = stateOf(sensor, reading.unit);
      const row = element("tr", {"class": (inReading ? "sensor " : "sensor outside ") + state.name, "data-state": state.name});
      const swatch = element("td", {"class": "swatch"});
      if (inReading) swatch.append(sample(index));
      row.append(swatch);
      // The machine's name first; the plugin's own (speedfan_3, core 2)
      // beside it, for a reader of the plugin's record.
      row.append(element("td", {"class": "sensor"}, sensor.sensor || sensor.name || ""));
      row.append(element("td", inReading ? {"class": "name"} : {"class": "name", title: "not in the plugin's reading"},
                         inReading ? sensor.name : "\u2014"));
      row.append(element("td", {"class": "temperature"},
                         sensor.asleep ? "asleep" : sensor.temperature === null ? "?" : degrees(sensor.temperature)));
      if (withMax) row.append(element("td", {"class": "limit max"}, typeof sensor.max === "number" ? degrees(sensor.max) : ""));
      if (withCrit) row.append(element("td", {"class": "limit crit"}, typeof sensor.crit === "number" ? degrees(sensor.crit) : ""));
      row.append(element("td", {"class": "state"}, state.text));
      if (withLoad) row.append(element("td", {"class": "load"}, !inReading || sensor.load === null ? "" : sensor.load.toFixed(0) + " %"));
      if (withAlarms) row.append(sensor.alarm === true ? element("td", {"class": "alarm", title: "the chip raises an alarm"}, "ALARM")
                                                       : element("td", {"class": "no-alarm"}, ""));
      if (inReading) focusable(section, row, index);
      table.append(row);
    };
    reading.sensors.forEach((sensor, index) => addRow(sensor, true, index));
    for (const sensor of outside) addRow(sensor, false, null);
    section.append(table);
    chart(section, reading.source, reading.sensors.map(sensor => sensor.sensor || sensor.name), reading.unit);
    readingTable(section, "fans", reading.fans, value => value.toFixed(0) + " RPM");
    readingTable(section, "voltages", reading.voltages, value => value.toFixed(3) + " V");
    sections.push(section);
  }
  document.getElementById("sources").replaceChildren(...sections);
  if (focused)
    for (const section of sections) if (section.dataset.source === focused.source) markFocus(section, focused.index);
}

// Values on the page that are no longer the server's word are dimmed, and
// the banner says since when and why.
function markStale(why) {
  const banner = document.getElementById("stale");
  banner.textContent = "Stale: " + (newestShown === null ? "no reading received yet" : "no reading since " + timeText(newestShown)) +
                       " (" + why + "); the values below are old";
  banner.hidden = false;
  document.getElementById("sources").classList.add("stale");
  document.body.dataset.stale = "true";
}

function markFresh() {
  document.getElementById("stale").hidden = true;
  document.getElementById("sources").classList.remove("stale");
  document.body.dataset.stale = "false";
}

async function refresh() {
  const status = document.getElementById("status");
  try {
    // A server that hangs is as stale as one that is gone.
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(), Math.max(5, 2 * intervalSeconds) * 1000);
    const answer = await fetch("/readings.json", {cache: "no-store", signal: abort.signal}).finally(() => clearTimeout(timer));
    if (!answer.ok) throw new Error("HTTP " + answer.status);
    const readings = await answer.json();
    remember(readings);
    show(readings);
    refreshes += 1;
    document.body.dataset.refreshes = refreshes;
    if (readings.length) newestShown = Math.max(...readings.map(reading => reading.time));
    status.textContent = readings.length === 0 ? "no reading yet"
                                               : "read at " + timeText(newestShown) + "; asked for every " + intervalSeconds + " s";
    // Judged by the server's clock: the browser's may be set differently.
    const serverNow = Date.parse(answer.headers.get("Date") || "") / 1000;
    const age = serverNow - newestShown;
    if (readings.length && age > staleSeconds)
      markStale("the server answers, but its newest reading is " + Math.round(age) + " s old");
    else
      markFresh();
  } catch (error) {
    markStale("server not answering: " + (error.name === "AbortError" ? "no answer within " + Math.max(5, 2 * intervalSeconds) + " s"
                                                                       : error.message));
  }
  setTimeout(refresh, intervalSeconds * 1000);
}

async function start() {
  try {
    const answer = await fetch("/history.json", {cache: "no-store"});
    if (answer.ok) history = await answer.json();
  } catch (error) {
    history = [];
  }
  refresh();
}

start();
</script>
</body>
</html>
)html";

} // namespace

// The settings become constants in the page, so a page already open keeps its values until it is
// loaded again. The history length both trims what the browser remembers and caps the time a chart
// spans. The history step thins the rounds: with a step of 10 s and the last round kept at 100,
// one at 108 is skipped and one at 109 is kept, as the script allows a tenth less than the step.
// The stale limit is compared with the age by the server's Date header; at exactly the limit a
// reading still counts as fresh.
std::string live_page(const live_page_settings& settings)
{
    // Large enough for any four values. The fixed text takes 120 characters, and %g with its
    // default precision prints at most 13, as in -1.23457e+308, so the longest result is 172
    // characters and the terminating null. Count again when adding a constant: snprintf would cut
    // the text short without overrunning the buffer, but the cut would lose the closing script
    // tag, and the browser would then read the start of the body as part of this script.
    char script[256];
    // The arguments must follow the order of the names in the format, since nothing checks that
    // they match. %g keeps six significant digits: 86400 and 0.5 come out exactly, while 1234567
    // becomes 1.23457e+06, which JavaScript reads as 1234570. The values must be finite, as inf
    // and nan are not JavaScript numbers. All are in seconds, and the script multiplies by 1000
    // for its timers: an interval of 2 gives a 2000 ms pause between requests and a limit of 5 s
    // for an answer, the minimum, while an interval of 10 allows 20 s.
    std::snprintf(script, sizeof script,
                  "<script>const intervalSeconds = %g; const historySeconds = %g; const historyStepSeconds = %g; "
                  "const staleSeconds = %g;</script>\n",
                  settings.interval_seconds, settings.history_seconds, settings.history_step_seconds,
                  settings.stale_seconds);
    // The order matters. `page_head` leaves the head element open, the constants go inside it, and
    // `page_body` begins by closing it. The body's program starts itself at its last line and uses
    // the constants without declaring them, so they must already be defined by then; placed after
    // it, they might be missing when the first refresh runs. Constants declared at the top level
    // of one classic script are visible to the scripts after it, so the body must not declare the
    // same names again. The first part is made a std::string because two plain character pointers
    // cannot be added.
    return std::string(page_head) + script + page_body;
}

} // namespace kelvix::host::serve
