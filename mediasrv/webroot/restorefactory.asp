<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Factory default</title><link rel="icon" href="data:,">
<link rel="stylesheet" href="/style.css"></head>
<body>
<h2>Factory default</h2>
<form method="post" action="/kivo-cgi/setfactorydefault.cgi" target="_top" id="factory">
<p>Every setting returns to its factory value, the network address and the user accounts included,
and the device restarts. It may then be reachable at its factory address only.</p>
<p class="note">Only the first user (the administrator) may restore the factory settings.</p>
<input type="submit" value="Restore the factory settings"></form>
<script>
document.getElementById("factory").addEventListener("submit", function (event) {
  if (!confirm("Restore every factory setting and restart the device?")) event.preventDefault();
});
</script>
</body></html>
