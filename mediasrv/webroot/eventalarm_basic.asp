<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Event Alarm Basic</title><link rel="icon" href="data:,">
<link rel="stylesheet" href="/style.css"><script src="/page.js"></script></head>
<body>
<h2>Event Alarm Basic</h2>
<form id="basic" name="basic" method="post" action="/kivo-cgi/setparam.cgi">
<input type="hidden" name="returnpage" value="eventalarm_basic.asp">
<table class="fields">
<tr><td><label for="alarmbasic_delaysec">Wait between alarms:</label></td>
    <td><input type="text" id="alarmbasic_delaysec" name="alarmbasic_delaysec" maxlength="3" size="5"> seconds <span class="limit">1 to 999</span></td></tr>
<tr><td><label for="alarmbasic_enablebefore">Snapshots before the alarm:</label></td>
    <td><input type="checkbox" id="alarmbasic_enablebefore" name="alarmbasic_enablebefore"> on</td></tr>
<tr><td><label for="alarmbasic_beforesec">Seconds before the alarm:</label></td>
    <td><input type="text" id="alarmbasic_beforesec" name="alarmbasic_beforesec" maxlength="1" size="5"> <span class="limit">1 to 6</span></td></tr>
<tr><td><label for="alarmbasic_enableafter">Snapshots after the alarm:</label></td>
    <td><input type="checkbox" id="alarmbasic_enableafter" name="alarmbasic_enableafter"> on</td></tr>
<tr><td><label for="alarmbasic_aftersec">Seconds after the alarm:</label></td>
    <td><input type="text" id="alarmbasic_aftersec" name="alarmbasic_aftersec" maxlength="3" size="5"> <span class="limit">1 to 999</span></td></tr>
<tr><td><label for="alarmbasic_attachdate">Date in the subject:</label></td>
    <td><input type="checkbox" id="alarmbasic_attachdate" name="alarmbasic_attachdate"> on</td></tr>
<tr><td><label for="alarmbasic_enablecustword">Own subject text:</label></td>
    <td><input type="checkbox" id="alarmbasic_enablecustword" name="alarmbasic_enablecustword"> on</td></tr>
<tr><td><label for="alarmbasic_customerword">Subject text:</label></td>
    <td><input type="text" id="alarmbasic_customerword" name="alarmbasic_customerword" maxlength="<% getItemMaxLength("alarmbasic", "customerword"); %>" size="40"> <span class="limit">up to <% getItemMaxLength("alarmbasic", "customerword"); %> characters</span></td></tr>
</table>
<% genSendVideoTable(); %>
<% genRelayOverrideTable(); %>
<p><input type="submit" value="Save"></p>
<p class="status" role="status"></p>
</form>
<script>
var form = document.getElementById("basic");
var links = {alarmbasic_overriderelay01: ["overridedo01"], alarmbasic_overriderelay02: ["overridedo02"]};
bindSettingsForm(form, {
  helpers: /^overridedo/,
  afterLoad: function (values) {
    Object.keys(links).forEach(function (name) { form.elements[links[name][0]].checked = values[name] == "1"; });
  },
  beforeSave: function (changes, loaded) { helperChanges(form, links, changes, loaded); }
});
function showIO() {
  getValues(["event_di01status", "event_di02status", "systemio_do01", "systemio_do02"]).then(function (v) {
    setText("di1", v.event_di01status == "1" ? "active" : "inactive");
    setText("di2", v.event_di02status == "1" ? "active" : "inactive");
    setText("do1", v.systemio_do01 == "1" ? "closed" : "open");
    setText("do2", v.systemio_do02 == "1" ? "closed" : "open");
  });
}
showIO();
setInterval(showIO, 3000);
</script>
</body></html>
