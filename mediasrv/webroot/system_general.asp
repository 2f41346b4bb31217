<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Name, date and time</title><link rel="icon" href="data:,">
<link rel="stylesheet" href="/style.css"><script src="/page.js"></script></head>
<body>
<h2>Name, date and time</h2>
<form id="general" method="post" action="/kivo-cgi/setparam.cgi">
<input type="hidden" name="returnpage" value="system_general.asp">
<table class="fields">
<tr><td><label for="hostname">Host name:</label></td>
    <td><input type="text" id="hostname" name="system_hostname" maxlength="40" size="40"></td></tr>
<tr><td><label for="location">Location:</label></td>
    <td><input type="text" id="location" name="system_location" maxlength="100" size="40"></td></tr>
<tr><td><label for="contact">Contact:</label></td>
    <td><input type="text" id="contact" name="system_contact" maxlength="100" size="40"></td></tr>
</table>

<h3>Date and time</h3>
<table class="fields">
<tr><td><label for="timezone">Time zone:</label></td><td><select id="timezone" name="system_timezone"></select></td></tr>
<tr><td>Setting:</td><td>
  <label><input type="radio" name="system_timemethod" value="1" id="keep"> Keep the device's date and time</label><br>
  <label><input type="radio" name="system_timemethod" value="2"> Set to this computer's time
    (<span id="pctime"></span>)</label><br>
  <label><input type="radio" name="system_timemethod" value="3"> Set by hand:</label>
    <label for="date">date</label> <input type="text" id="date" name="system_date" maxlength="10" size="10">
    <label for="time">time</label> <input type="text" id="time" name="system_time" maxlength="8" size="8">
    <span class="note">YYYY/MM/DD HH:MM:SS</span><br>
  <label><input type="radio" name="system_timemethod" value="4"> Synchronise with a time server</label></td></tr>
<tr><td><label for="ntpserver">Time server:</label></td>
    <td><input type="text" id="ntpserver" name="system_ntpserver" maxlength="40" size="30"></td></tr>
<tr><td><label for="interval">Update every:</label></td><td><select id="interval" name="system_updateinterval">
  <option value="3600">hour</option><option value="86400">day</option>
  <option value="604800">week</option><option value="2592000">month</option></select></td></tr>
</table>
<p><input type="submit" value="Save"></p>
<p class="status" role="status"></p>
</form>
<script>
var zones = document.getElementById("timezone");
for (var h = -12; h <= 12; ++h) {
  var o = document.createElement("option");
  o.value = String(h);
  o.textContent = h == 0 ? "GMT" : "GMT" + (h > 0 ? "+" : "-") + String(Math.abs(h)).padStart(2, "0") + ":00";
  zones.appendChild(o);
}
function two(n) { return String(n).padStart(2, "0"); }
function computerDate(d) { return d.getFullYear() + "/" + two(d.getMonth() + 1) + "/" + two(d.getDate()); }
function computerTime(d) { return two(d.getHours()) + ":" + two(d.getMinutes()) + ":" + two(d.getSeconds()); }
function tick() { var d = new Date(); setText("pctime", computerDate(d) + " " + computerTime(d)); }
tick();
setInterval(tick, 1000);

var form = document.getElementById("general");
bindSettingsForm(form, {
  // The device takes "2" and "3" as one-time requests and then keeps its clock ("1").
  notEchoed: ["system_timemethod", "system_date", "system_time"],
  beforeSave: function (changes) {
    var method = form.querySelector("input[name=system_timemethod]:checked");
    if (!method) return null;
    if (method.value == "2") {
      var d = new Date();
      changes.system_timemethod = "2";
      changes.system_date = computerDate(d);
      changes.system_time = computerTime(d);
    } else if (method.value == "3") {
      changes.system_timemethod = "3";
      changes.system_date = form.elements.system_date.value;
      changes.system_time = form.elements.system_time.value;
    }
    return null;
  }
});
</script>
</body></html>
