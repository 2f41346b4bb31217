<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Reboot</title><link rel="icon" href="data:,">
<link rel="stylesheet" href="/style.css"></head>
<body>
<h2>Reboot</h2>
<form method="post" action="/kivo-cgi/reboot.cgi" target="_top" id="restart">
<input type="hidden" name="showpage" value="1">
<p>The device restarts; live streams stop for a while.</p>
<input type="submit" value="Restart the device"></form>
<script>
document.getElementById("restart").addEventListener("submit", function (event) {
  if (!confirm("Restart the device now?")) event.preventDefault();
});
</script>
</body></html>
