<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Digital Input</title><link rel="icon" href="data:,">
<link rel="stylesheet" href="/style.css"><script src="/page.js"></script></head>
<body>
<h2>Digital Input</h2>
<p class="note" id="schedulenote" role="status"></p>
<form id="DI" name="DI" method="post" action="/kivo-cgi/setparam.cgi">
<input type="hidden" name="returnpage" value="digitalinput.asp">
<table class="fields">
<tr><td><label for="dialarm_enable">Digital input alarms:</label></td>
    <td><input type="checkbox" id="dialarm_enable" name="dialarm_enable"> on</td></tr>
</table>
<% genDITable(); %>
<p class="note">Trigger: High and Low raise the alarm while the input stays at that level, Rising and Falling
when it changes.</p>
<p class="note">Custom CGI command: up to <% getItemMaxLength("dialarm", "customcgicmd01"); %> characters of letters, digits and <code>_-%+&amp;=</code>,
sent to the HTTP event servers ticked beside it (servers of the HTTP Event Server page).</p>
<p><input type="submit" value="Save"></p>
<p class="status" role="status"></p>
</form>
<script>
var form = document.getElementById("DI");
<% genDIInitial(); %>
var links = {};
[1, 2].forEach(function (n) {
  var nn = "0" + n;
  [1, 2].forEach(function (m) { links["dialarm_triggerdo" + m + "_" + nn] = ["di" + n + "do" + m]; });
  links["dialarm_sendviaemail" + nn] = ["di" + n + "smail"];
  links["dialarm_sendviaftp" + nn] = ["di" + n + "sftp"];
  links["dialarm_sendhttpevent" + nn] = ["di" + n + "http"];
  links["dialarm_eventserver" + nn] = [1, 2, 3, 4].map(function (b) { return "di" + n + "_http" + b; });
});
bindSettingsForm(form, {
  helpers: /^di\d/,
  beforeSave: function (changes, loaded) { helperChanges(form, links, changes, loaded); }
});
showScheduleNote("disch", "schedulenote");
</script>
</body></html>
