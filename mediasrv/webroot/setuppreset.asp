<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Presets</title><link rel="icon" href="data:,">
<link rel="stylesheet" href="/style.css"><script src="/page.js"></script></head>
<body>
<h2>Camera presets</h2>
<p class="note">A preset is stored in the camera: move the camera, then "Store here". Presets need a driver in
slot 3 to 10. Names up to 60 characters; pan, tilt and zoom speeds 1 to 16 for the camera, kept as 0 to 63.</p>
<table class="list" id="presets">
<tr><th>No.</th><th>Name</th><th>Pan</th><th>Tilt</th><th>Zoom</th><th></th></tr>
</table>
<p class="status" role="status" id="status"></p>
<p><a href="/ptzctrl.asp">Camera control</a></p>
<script>
var names = [];
for (var i = 1; i <= 25; i++) {
  var n = ("0" + i).slice(-2);
  names.push("camctrl_presetname" + n, "camctrl_presetpan" + n, "camctrl_presettilt" + n, "camctrl_presetzoom" + n);
}
function call(form, query) {
  return fetch(deviceForms + form + "?" + query, {cache: "no-store"});
}
function field(row, value, size, max) {
  var input = document.createElement("input");
  input.type = "text";
  input.size = size;
  input.maxLength = max;
  input.value = value;
  row.insertCell(-1).appendChild(input);
  return input;
}
function button(cell, text, action) {
  var b = document.createElement("button");
  b.type = "button";
  b.textContent = text;
  b.onclick = action;
  cell.appendChild(b);
}
function show() {
  return getValues(names).then(function (values) {
    var table = document.getElementById("presets");
    while (table.rows.length > 1) table.deleteRow(1);
    for (var i = 1; i <= 25; i++) (function (i) {
      var n = ("0" + i).slice(-2), row = table.insertRow(-1);
      row.insertCell(-1).textContent = n;
      var name = field(row, values["camctrl_presetname" + n] || "", 24, 60);
      name.setAttribute("aria-label", "Name of preset " + n);
      var pan = field(row, values["camctrl_presetpan" + n] || "0", 3, 2);
      var tilt = field(row, values["camctrl_presettilt" + n] || "0", 3, 2);
      var zoom = field(row, values["camctrl_presetzoom" + n] || "0", 3, 2);
      var cell = row.insertCell(-1);
      button(cell, "Store here", function () {
        var q = new URLSearchParams({move: "addpreset", presetindex: String(i), name: name.value,
                                     speedpan: pan.value, speedtilt: tilt.value, speedzoom: zoom.value});
        call("setpreset.cgi", q.toString()).then(function () {
          document.getElementById("status").textContent = "Preset " + n + " sent to the camera.";
          setTimeout(show, 500);
        });
      });
      button(cell, "Go", function () { call("setptzctrl.cgi", "move=gopreset&recall=" + i); });
      button(cell, "Clear", function () {
        call("setpreset.cgi", "move=clearpreset&presetindex=" + i).then(function () { setTimeout(show, 500); });
      });
    })(i);
  });
}
show();
</script>
</body></html>
