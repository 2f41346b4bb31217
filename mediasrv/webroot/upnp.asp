<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>UPnP</title><link rel="icon" href="data:,">
<link rel="stylesheet" href="/style.css"><script src="/page.js"></script></head>
<body>
<h2>UPnP</h2>
<form id="upnp" name="upnp" method="post" action="/kivo-cgi/setparam.cgi">
<input type="hidden" name="returnpage" value="upnp.asp">
<table class="fields">
<tr><td><label for="upnp_enable">UPnP:</label></td>
    <td><input type="checkbox" id="upnp_enable" name="upnp_enable" <% getUPnPChecked(); %>> announce the device on the local network</td></tr>
</table>
<p><input type="submit" value="Save"></p>
<p class="status" role="status"></p>
</form>
<script>
bindSettingsForm(document.getElementById("upnp"));
</script>
</body></html>
