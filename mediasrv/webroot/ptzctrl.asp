<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Camera control</title><link rel="icon" href="data:,">
<link rel="stylesheet" href="/style.css"><script src="/page.js"></script></head>
<body>
<h2>Camera control</h2>
<form id="serial" method="post" action="/kivo-cgi/setparam.cgi">
<input type="hidden" name="returnpage" value="ptzctrl.asp">
<table class="fields">
<tr><td><label for="driver">Camera driver:</label></td><td><select id="driver" name="serial_ptzdriver"></select>
  <span class="note">slot 1 sends nothing; slot 2 takes custom commands; 3 to 10 take every command</span></td></tr>
<tr><td><label for="camid">Camera address:</label></td><td><input type="text" id="camid" name="serial_camid" size="4" maxlength="3">
  <span class="note">0 to 255</span></td></tr>
<tr><td><label for="baud">Baud rate:</label></td><td><select id="baud" name="serial_baudrate">
  <option>110</option><option>300</option><option>600</option><option>1200</option><option>2400</option>
  <option>3600</option><option>4800</option><option>7200</option><option>9600</option><option>19200</option>
  <option>38400</option><option>57600</option><option>115200</option></select>
  <span class="note">the serial line cannot run at 3600 or 7200</span></td></tr>
<tr><td><label for="databit">Data bits:</label></td><td><select id="databit" name="serial_databit">
  <option>5</option><option>6</option><option>7</option><option>8</option></select></td></tr>
<tr><td><label for="parity">Parity:</label></td><td><select id="parity" name="serial_paritybit">
  <option value="0">None</option><option value="1">Odd</option><option value="2">Even</option></select></td></tr>
<tr><td><label for="stopbit">Stop bits:</label></td><td><select id="stopbit" name="serial_stopbit">
  <option>1</option><option>2</option></select></td></tr>
<tr><td><label for="uart">Interface:</label></td><td><select id="uart" name="serial_uartmode">
  <option value="0">RS-232</option><option value="1">RS-485</option><option value="2">RS-422</option></select></td></tr>
</table>
<p><input type="submit" value="Save"></p>
<p class="status" role="status"></p>
</form>

<h3>Drivers</h3>
<table class="list" id="slots"><tr><th>Slot</th><th>Driver</th><th></th></tr></table>
<form id="upload" method="post" action="/kivo-cgi/uploadptzdriver.cgi" enctype="multipart/form-data" target="uploadresult">
<p><label for="package">Driver package:</label> <input type="file" id="package" name="file">
<input type="submit" value="Install"> <span class="note">at most 100,000 bytes; the administrator only;
it takes the first free slot of 3 to 10, or slot 10 when all are taken</span></p>
</form>
<iframe name="uploadresult" id="uploadresult" title="Installation result" style="border:0;height:4em;width:100%"></iframe>

<h3>Custom commands (driver slot 2)</h3>
<form id="custom" method="post" action="/kivo-cgi/setparam.cgi">
<table class="fields" id="customs"></table>
<p><input type="submit" value="Save"></p>
<p class="status" role="status"></p>
</form>
<p><a href="/setuppreset.asp">Presets</a> &middot;
<a href="/ptzpanel.html" target="_blank" rel="noopener">Control panel</a></p>

<script>
var slotNames = [], slotFiles = [];
for (var i = 1; i <= 10; i++) {
  var n = ("0" + i).slice(-2);
  slotNames.push("camctrl_drivers" + n);
  if (i > 1) slotFiles.push("camctrl_drvfile" + n);
}
function showSlots() {
  return getValues(slotNames).then(function (values) {
    var select = document.getElementById("driver"), table = document.getElementById("slots");
    var chosen = select.value;
    select.textContent = "";
    while (table.rows.length > 1) table.deleteRow(1);
    slotNames.forEach(function (name, i) {
      var slot = i + 1, label = values[name] || "";
      if (label) {
        var o = document.createElement("option");
        o.value = String(slot);
        o.textContent = slot + ": " + label;
        select.appendChild(o);
      }
      var row = table.insertRow(-1);
      row.insertCell(-1).textContent = slot;
      row.insertCell(-1).textContent = label || "(empty)";
      var cell = row.insertCell(-1);
      if (slot >= 3 && label) {
        var b = document.createElement("button");
        b.type = "button";
        b.textContent = "Remove";
        b.onclick = function () {
          fetch(deviceForms + "removeptzdriver.cgi?index=" + slot, {cache: "no-store"}).then(showSlots);
        };
        cell.appendChild(b);
      }
    });
    if (chosen) select.value = chosen;
  });
}
var customTable = document.getElementById("customs");
for (var c = 1; c <= 10; c++) {
  var key = "custcam_customcmd" + ("0" + c).slice(-2);
  var row = customTable.insertRow(-1);
  row.insertCell(-1).innerHTML = '<label for="c' + c + '">Command ' + c + ':</label>';
  row.insertCell(-1).innerHTML = '<input type="text" size="40" maxlength="60" id="c' + c + '" name="' + key +
      '"> <span class="note">hexadecimal bytes separated by commas, e.g. 01,0A,FF; up to 60 characters</span>';
}
document.getElementById("uploadresult").addEventListener("load", showSlots);
showSlots().then(function () {
  bindSettingsForm(document.getElementById("serial"));
});
bindSettingsForm(document.getElementById("custom"));
</script>
</body></html>
