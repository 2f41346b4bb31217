<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>PTZ control panel</title><link rel="icon" href="data:,">
<link rel="stylesheet" href="/style.css">
<script><% getPTZModuleInfo(); %></script></head>
<body>
<h2>Camera</h2>
<table class="fields">
<tr><td>Pan speed:</td><td><input type="range" id="speedpan" min="1" max="16" value="8" aria-label="Pan speed"></td></tr>
<tr><td>Tilt speed:</td><td><input type="range" id="speedtilt" min="1" max="16" value="8" aria-label="Tilt speed"></td></tr>
<tr><td>Zoom speed:</td><td><input type="range" id="speedzoom" min="1" max="16" value="8" aria-label="Zoom speed"></td></tr>
</table>
<div id="buttons"></div>
<p><label for="recall">Preset (1 to 25):</label> <input type="number" id="recall" min="1" max="25" value="1">
<button type="button" data-move="gopreset">Go to preset</button></p>
<p class="status" role="status" id="status"></p>
<script>
// One button per command the selected driver supports; a command goes to the
// camera when its button is pressed.
var base = location.origin + "/kivo-cgi/setptzctrl.cgi?";
var keywords = {PanStop: "pstop", PanLeft: "left", PanRight: "right", TiltStop: "tstop", TiltUp: "up",
  TiltDown: "down", Stop: "stop", ZoomStop: "zstop", ZoomIn: "zin", ZoomOut: "zout", FocusStop: "fstop",
  FocusNear: "focusnear", FocusFar: "focusfar", FocusAuto: "autofocus", UpLeft: "upleft", UpRight: "upright",
  DownLeft: "downleft", DownRight: "downright", SetHome: "sethome", GotoHome: "home", IrisOpen: "irisopen",
  IrisClose: "irisclose", IrisAuto: "autoiris", IrisStop: "irisstop", WiperOn: "wiperon", WiperOff: "wiperoff",
  WashOn: "washon", WashOff: "washoff", Flip: "flip", OSDOn: "osdon", OSDOff: "osdoff", OSDUp: "osdup",
  OSDDown: "osddown", OSDLeft: "osdleft", OSDRight: "osdright", OSDEnter: "osdenter", OSDStop: "osdstop"};
function send(move) {
  var q = new URLSearchParams({move: move});
  ["speedpan", "speedtilt", "speedzoom", "recall"].forEach(function (id) {
    q.append(id, document.getElementById(id).value);
  });
  fetch(base + q.toString(), {cache: "no-store"}).then(function (r) {
    document.getElementById("status").textContent = r.ok ? "Sent: " + move : "Refused (" + r.status + ")";
  });
}
var area = document.getElementById("buttons"), any = false;
(typeof ButtonStatus == "undefined" ? [] : ButtonStatus).forEach(function (entry) {
  if (!entry || !entry[1] || !(entry[0] in keywords)) return;
  var b = document.createElement("button");
  b.type = "button";
  b.textContent = entry[0];
  b.dataset.move = keywords[entry[0]];
  area.appendChild(b);
  any = true;
});
if (!any) area.textContent = "The selected camera driver takes no commands.";
document.querySelectorAll("button[data-move]").forEach(function (b) {
  b.addEventListener("click", function () { send(b.dataset.move); });
});
</script>
</body></html>
