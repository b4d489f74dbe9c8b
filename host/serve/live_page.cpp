#include "serve/live_page.h"

#include <cstdio>

namespace kelvix::host::serve {
namespace {

// Sensor names come from the machine: they are set as text, never as markup.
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
section { margin: 0 0 1.5em; }
h2 { font-size: 1.1em; margin: 0 0 .4em; }
table { border-collapse: collapse; }
th, td { padding: .15em .8em; text-align: right; }
th:nth-child(2), td:nth-child(2) { text-align: left; }
td.swatch { padding: 0 .3em; }
td.swatch span { display: inline-block; width: .8em; height: .8em; border-radius: .2em; }
.error { color: #a00; }
td.alarm { color: #fff; background: #c00; font-weight: bold; }
tr.outside td { color: #777; }
svg { display: block; margin: .5em 0 0; background: #f7f7f7; border: 1px solid #ddd; }
svg text { font-size: 10px; fill: #666; }
</style>
)html";

const char* const page_body = R"html(</head>
<body data-refreshes="0">
<h1>kelvix temperatures</h1>
<p id="status">waiting for the first reading</p>
<div id="sources"></div>
<script>
"use strict";
const palette = ["#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd", "#8c564b", "#e377c2", "#7f7f7f",
                 "#bcbd22", "#17becf"];
let history = [];
let refreshes = 0;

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

function remember(readings) {
  let newest = 0;
  const round = {};
  for (const reading of readings) {
    newest = Math.max(newest, reading.time);
    if (!reading.error) round[reading.source] = reading.sensors.map(sensor => sensor.temperature);
  }
  if (history.length && history[history.length - 1].time >= newest) return;
  history.push({time: newest, temperatures: round});
  while (history.length && history[0].time < newest - historySeconds) history.shift();
}

function chart(source, count) {
  const width = 640, height = 160, left = 36, right = 8, top = 8, bottom = 18;
  const points = history.filter(round => round.temperatures[source] && round.time >= history[history.length - 1].time - historySeconds);
  const svg = svgElement("svg", {width: width, height: height, "class": "chart", "data-points": points.length});
  if (points.length === 0) return svg;
  let low = Infinity, high = -Infinity;
  for (const round of points) {
    for (const value of round.temperatures[source]) {
      if (value === null) continue;
      low = Math.min(low, value);
      high = Math.max(high, value);
    }
  }
  if (!isFinite(low)) return svg;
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
    label.textContent = value.toFixed(0) + " °C";
    svg.append(label);
  }
  const axis = svgElement("text", {x: left, y: height - 4});
  axis.textContent = "last " + (span >= 120 ? Math.round(span / 60) + " minutes" : Math.round(span) + " s");
  svg.append(axis);
  for (let index = 0; index < count; ++index) {
    const coordinates = [];
    for (const round of points) {
      const value = round.temperatures[source][index];
      if (value !== undefined && value !== null) coordinates.push(x(round.time).toFixed(1) + "," + y(value).toFixed(1));
    }
    if (coordinates.length === 1) coordinates.push(coordinates[0]);
    svg.append(svgElement("polyline", {points: coordinates.join(" "), fill: "none",
                                       stroke: palette[index % palette.length], "stroke-width": 1.5}));
  }
  return svg;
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
    const withLoad = reading.sensors.some(sensor => sensor.load !== null);
    const withAlarms = reading.sensors.concat(outside).some(sensor => sensor.alarm === true || sensor.alarm === false);
    const table = element("table");
    const head = element("tr");
    for (const title of ["", "sensor", "name", "temperature"].concat(withLoad ? ["load"] : [], withAlarms ? ["alarm"] : []))
      head.append(element("th", {}, title));
    table.append(head);
    const addRow = (sensor, inReading) => {
      const row = element("tr", {"class": inReading ? "sensor" : "sensor outside"});
      const swatch = element("td", {"class": "swatch"});
      if (inReading) {
        const colour = element("span");
        colour.style.background = palette[(sensor.index - 1) % palette.length];
        swatch.append(colour);
      }
      row.append(swatch);
      row.append(element("td", {"class": "sensor"}, sensor.sensor || ""));
      row.append(element("td", inReading ? {"class": "name"} : {"class": "name", title: "not in the plugin's reading"},
                         inReading ? sensor.name : "\u2014"));
      row.append(element("td", {"class": "temperature"},
                         sensor.temperature === null ? "?" : sensor.temperature.toFixed(1) + " °" + reading.unit));
      if (withLoad) row.append(element("td", {"class": "load"}, !inReading || sensor.load === null ? "" : sensor.load.toFixed(0) + " %"));
      if (withAlarms) row.append(sensor.alarm === true ? element("td", {"class": "alarm", title: "the chip raises an alarm"}, "ALARM")
                                                       : element("td", {"class": "no-alarm"}, ""));
      table.append(row);
    };
    for (const sensor of reading.sensors) addRow(sensor, true);
    for (const sensor of outside) addRow(sensor, false);
    section.append(table);
    section.append(chart(reading.source, count));
    sections.push(section);
  }
  document.getElementById("sources").replaceChildren(...sections);
}

async function refresh() {
  const status = document.getElementById("status");
  try {
    const answer = await fetch("/readings.json", {cache: "no-store"});
    if (!answer.ok) throw new Error("HTTP " + answer.status);
    const readings = await answer.json();
    remember(readings);
    show(readings);
    refreshes += 1;
    document.body.dataset.refreshes = refreshes;
    const newest = Math.max(0, ...readings.map(reading => reading.time));
    status.textContent = readings.length === 0 ? "no reading yet"
                                               : "read at " + new Date(newest * 1000).toLocaleTimeString();
  } catch (error) {
    status.textContent = "no answer from kelvix-host (" + error.message + "); trying again";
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

std::string live_page(double interval_seconds, double history_seconds) {
    char settings[160];
    std::snprintf(settings, sizeof settings,
                  "<script>const intervalSeconds = %g; const historySeconds = %g;</script>\n", interval_seconds,
                  history_seconds);
    return std::string(page_head) + settings + page_body;
}

} // namespace kelvix::host::serve
