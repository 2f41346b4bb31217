<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Sequential Snapshot</title><link rel="icon" href="data:,">
<link rel="stylesheet" href="/style.css"><script src="/page.js"></script></head>
<body>
<h2>Sequential Snapshot</h2>
<form id="sequential" name="sequential" method="post" action="/kivo-cgi/setparam.cgi">
<input type="hidden" name="returnpage" value="sequential.asp">
<table class="fields">
<tr><td><label for="sequential_enable">Sequential snapshots:</label></td>
    <td><input type="checkbox" id="sequential_enable" name="sequential_enable"> on</td></tr>
<tr><td><label for="sequential_snapshotsec">Every:</label></td>
    <td><input type="text" id="sequential_snapshotsec" name="sequential_snapshotsec" maxlength="2" size="4"> seconds <span class="limit">1 to 30</span></td></tr>
<tr><td><label for="sequential_sendsnapaction">Send by:</label></td>
    <td><select id="sequential_sendsnapaction" name="sequential_sendsnapaction"><option value="1">E-mail</option><option value="2">FTP</option></select></td></tr>
</table>
<p class="note">The snapshots go to the servers of the SMTP or FTP page.</p>
<p><input type="submit" value="Save"></p>
<p class="status" role="status"></p>
</form>
<script>
bindSettingsForm(document.getElementById("sequential"));
</script>
</body></html>
