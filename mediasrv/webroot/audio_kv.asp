<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Audio Setting</title><link rel="icon" href="data:,">
<link rel="stylesheet" href="/style.css"><script src="/page.js"></script></head>
<body>
<h2>Audio Setting</h2>
<form id="audio_kv" name="audio_kv" method="post" action="/kivo-cgi/setparam.cgi">
<input type="hidden" name="returnpage" value="audio_kv.asp">
<table class="fields">
<tr><td><label for="audio_enable">Audio:</label></td>
    <td><input type="checkbox" id="audio_enable" name="audio_enable"> on</td></tr>
<tr><td><label for="audio_source">Input:</label></td>
    <td><select id="audio_source" name="audio_source"><option value="1">Line in</option><option value="2">Microphone</option></select></td></tr>
</table>
<p><input type="submit" value="Save"></p>
<p class="status" role="status"></p>
</form>
<script>
bindSettingsForm(document.getElementById("audio_kv"));
</script>
</body></html>
