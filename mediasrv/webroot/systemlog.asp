<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>System log</title><link rel="icon" href="data:,">
<link rel="stylesheet" href="/style.css"><script src="/page.js"></script></head>
<body>
<h2>System log</h2>
<p><button type="button" id="refresh">Refresh</button>
<a href="/kivo-cgi/getsystemlog.cgi" download="systemlog.txt">Download</a></p>
<p class="note">Newest first.</p>
<pre class="log" id="log"></pre>
<form method="post" action="/kivo-cgi/clearlog.cgi" id="clear">
<input type="submit" value="Clear the log"></form>
<script>
function showLog() {
  return fetch(location.origin + "/kivo-cgi/getsystemlog.cgi", {cache: "no-store"}).then(function (reply) {
    return reply.ok ? reply.text() : Promise.reject(reply.status);
  }).then(function (text) {
    var lines = text.split("\r\n").filter(function (l) { return l.length; }).reverse();
    setText("log", lines.length ? lines.join("\n") : "The log is empty.");
  }).catch(function () { setText("log", "Cannot read the log."); });
}
document.getElementById("refresh").addEventListener("click", showLog);
document.getElementById("clear").addEventListener("submit", function (event) {
  if (!confirm("Delete every entry of the system log?")) event.preventDefault();
});
showLog();
</script>
</body></html>
