<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Video Performance</title><link rel="icon" href="data:,">
<link rel="stylesheet" href="/style.css"><script src="/page.js"></script></head>
<body>
<h2>Video Performance</h2>
<form id="video" method="post" action="/kivo-cgi/setparam.cgi">
<input type="hidden" name="returnpage" value="video_performance2.asp">
<table class="fields">
<tr><td><label for="codec">Video codec:</label></td><td><select id="codec" name="video_codectype">
  <option value="1,[1,1,(1,1)]">MPEG-4</option>
  <option value="1,[1,1,(1,2)]">Motion JPEG</option></select></td></tr>
<tr><td>Picture size:</td><td><% getResolution(); %></td></tr>
<tr><td>Frames per second:</td><td><% getMaxFrameRate(); %></td></tr>
<tr><td>Key frame every:</td><td><% getKeyFrameInterval(); %> frames</td></tr>
<tr><td>Quality control:</td><td><% getVideoQualityControl(); %></td></tr>
</table>

<p class="note">Sizes and frame rates are those of the camera's video standard now detected
(<span id="detected"><% getModulation(); %></span>; see Camera Modulation).</p>
<p><input type="submit" value="Save"></p>
<p class="status" role="status"></p>
</form>
<script>
function ChangeVideoSize() {}
setText("detected", {"1": "NTSC", "2": "PAL"}[document.getElementById("detected").textContent] || "unknown");
bindSettingsForm(document.getElementById("video"));
</script>
</body></html>
