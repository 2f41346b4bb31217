<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Restart and factory default</title><link rel="icon" href="data:,">
<link rel="stylesheet" href="/style.css"></head>
<body>
<h2>Restart and factory default</h2>
<h3>Restart</h3>
<form method="post" action="/kivo-cgi/reboot.cgi" target="_top" id="restart">
<input type="hidden" name="showpage" value="1">
<p>The device restarts; live streams stop for a while.</p>
<input type="submit" value="Restart the device"></form>

<h3>Factory default</h3>
<form method="post" action="/kivo-cgi/setfactorydefault.cgi" target="_top" id="factory">
<p>Every setting returns to its factory value, the network address and the user accounts included,
and the device restarts. It may then be reachable at its factory address only.</p>
<input type="submit" value="Restore the factory settings"></form>
<script>
document.getElementById("restart").addEventListener("submit", function (event) {
  if (!confirm("Restart the device now?")) event.preventDefault();
});
document.getElementById("factory").addEventListener("submit", function (event) {
  if (!confirm("Restore every factory setting and restart the device?")) event.preventDefault();
});
</script>
</body></html>
