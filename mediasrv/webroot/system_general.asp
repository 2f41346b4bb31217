<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Name, date and time</title><link rel="icon" href="data:,">
<link rel="stylesheet" href="/style.css"><script src="/page.js"></script></head>
<body>
<h2>Name, date and time</h2>
<form id="general" method="post" action="/kivo-cgi/setparam.cgi">
<input type="hidden" name="returnpage" value="system_general.asp">
<table class="fields">
<tr><td><label for="hostname">Host name:</label></td>
    <td><input type="text" id="hostname" name="system_hostname" maxlength="<% getItemMaxLength("system", "hostname"); %>" size="40">
    <span class="limit">up to <% getItemMaxLength("system", "hostname"); %> characters</span></td></tr>
<tr><td><label for="location">Location:</label></td>
    <td><input type="text" id="location" name="system_location" maxlength="<% getItemMaxLength("system", "location"); %>" size="40">
    <span class="limit">up to <% getItemMaxLength("system", "location"); %> characters</span></td></tr>
<tr><td><label for="contact">Contact:</label></td>
    <td><input type="text" id="contact" name="system_contact" maxlength="<% getItemMaxLength("system", "contact"); %>" size="40">
    <span class="limit">up to <% getItemMaxLength("system", "contact"); %> characters</span></td></tr>
</table>

<h3>Date and time</h3>
<p>The device's clock: <span id="devicetime"><% getSystemDate(); %> <% getSystemTime(); %></span></p>
<% getDateTimeSetting(); %>
<p class="note">Date as yyyy/mm/dd, time as hh:mm:ss (24 hours). Time server: a host name or address of up to
<% getItemMaxLength("system", "ntpserver"); %> characters.</p>
<p><input type="submit" value="Save"></p>
<p class="status" role="status"></p>
</form>
<script>
function two(n) { return String(n).padStart(2, "0"); }
function computerDate(d) { return d.getFullYear() + "/" + two(d.getMonth() + 1) + "/" + two(d.getDate()); }
function computerTime(d) { return two(d.getHours()) + ":" + two(d.getMinutes()) + ":" + two(d.getSeconds()); }
var form = document.getElementById("general");
function tick() {
  var d = new Date();
  form.elements.pcdate.value = computerDate(d);
  form.elements.pctime.value = computerTime(d);
}
tick();
setInterval(tick, 1000);

bindSettingsForm(form, {
  // The manual date and time start from the device's clock, not from the store.
  helpers: /^system_(date|time)$/,
  // The device takes "2" and "3" as one-time requests and then keeps its clock ("1").
  notEchoed: ["system_timemethod"],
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
