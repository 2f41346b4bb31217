<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Camera Modulation</title><link rel="icon" href="data:,">
<link rel="stylesheet" href="/style.css"><script src="/page.js"></script></head>
<body>
<h2>Camera Modulation</h2>
<form id="cammod" name="cammod" method="post" action="/kivo-cgi/setparam.cgi">
<input type="hidden" name="returnpage" value="cammod.asp">
<table class="fields">
<tr><td><label for="video_modulation">Video standard:</label></td>
    <td><select id="video_modulation" name="video_modulation"><option value="0">Automatic</option><option value="1">NTSC</option><option value="2">PAL</option></select></td></tr>
<tr><td>Detected standard:</td><td><span id="actual"><% getModulation(); %></span> (1 NTSC, 2 PAL)</td></tr>
</table>
<p><input type="submit" value="Save"></p>
<p class="status" role="status"></p>
</form>
<script>
bindSettingsForm(document.getElementById("cammod"));
</script>
</body></html>
