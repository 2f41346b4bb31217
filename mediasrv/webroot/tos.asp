<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>ToS</title><link rel="icon" href="data:,">
<link rel="stylesheet" href="/style.css"><script src="/page.js"></script></head>
<body>
<h2>ToS</h2>
<form id="tos" name="tos" method="post" action="/kivo-cgi/setparam.cgi">
<input type="hidden" name="returnpage" value="tos.asp">
<table class="fields">
<tr><td><label for="tos_enable">Type of service:</label></td>
    <td><input type="checkbox" id="tos_enable" name="tos_enable"> mark the device's packets</td></tr>
<tr><td><label for="tos_priority">DSCP value:</label></td>
    <td><input type="text" id="tos_priority" name="tos_priority" maxlength="3" size="4"> <span class="limit">0 to 252</span></td></tr>
</table>
<p class="note">The value goes into the type-of-service byte of every packet the device sends.</p>
<p><input type="submit" value="Save"></p>
<p class="status" role="status"></p>
</form>
<script>
bindSettingsForm(document.getElementById("tos"));
</script>
</body></html>
