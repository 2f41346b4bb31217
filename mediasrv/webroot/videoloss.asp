<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Video Loss</title><link rel="icon" href="data:,">
<link rel="stylesheet" href="/style.css"><script src="/page.js"></script></head>
<body>
<h2>Video Loss</h2>
<p class="note" id="schedulenote" role="status"></p>
<form id="VideoLoss" name="VideoLoss" method="post" action="/kivo-cgi/setparam.cgi">
<input type="hidden" name="returnpage" value="videoloss.asp">
<table class="fields">
<tr><td><label for="videoalarm_enable">Video loss alarm:</label></td>
    <td><input type="checkbox" id="videoalarm_enable" name="videoalarm_enable"> on</td></tr>
</table>
<% genVideoLossTable(); %>
<p class="note">Custom CGI command: up to <% getItemMaxLength("videoalarm", "customcgicmd"); %> characters of letters, digits and <code>_-%+&amp;=</code>,
sent to the HTTP event servers ticked beside it (servers of the HTTP Event Server page).</p>
<p><input type="submit" value="Save"></p>
<p class="status" role="status"></p>
</form>
<script>
var form = document.getElementById("VideoLoss");
<% genVideoLossInitial(); %>
var links = {
  videoalarm_triggerdo01: ["relay1"], videoalarm_triggerdo02: ["relay2"],
  videoalarm_sendviaemail: ["sendmail"], videoalarm_sendviaftp: ["sendftp"], videoalarm_sendhttpevent: ["sendhttp"],
  videoalarm_eventserver: ["va_http1", "va_http2", "va_http3", "va_http4"]
};
bindSettingsForm(form, {
  helpers: /^(relay\d|send(mail|ftp|http)$|va_http)/,
  beforeSave: function (changes, loaded) { helperChanges(form, links, changes, loaded); }
});
showScheduleNote("videolosssch", "schedulenote");
</script>
</body></html>
