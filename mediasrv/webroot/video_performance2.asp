<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Video and audio</title><link rel="icon" href="data:,">
<link rel="stylesheet" href="/style.css"><script src="/page.js"></script></head>
<body>
<h2>Video and audio</h2>
<form id="video" method="post" action="/kivo-cgi/setparam.cgi">
<input type="hidden" name="returnpage" value="video_performance2.asp">
<table class="fields">
<tr><td><label for="codec">Video codec:</label></td><td><select id="codec" name="video_codectype">
  <option value="1,[1,1,(1,1)]">MPEG-4</option>
  <option value="1,[1,1,(1,2)]">Motion JPEG</option></select></td></tr>
<tr><td><label for="standard">Camera standard:</label></td><td><select id="standard" name="video_modulation">
  <option value="0">Automatic</option><option value="1">NTSC</option><option value="2">PAL</option></select></td></tr>
<tr><td><label for="size">Picture size:</label></td><td><select id="size" name="video_size">
  <option value="1">720 x 480 (PAL 720 x 576)</option>
  <option value="5">704 x 480 (PAL 704 x 576)</option>
  <option value="2">640 x 480 (PAL 640 x 576)</option>
  <option value="3">352 x 240 (PAL 352 x 288)</option>
  <option value="4">320 x 240 (PAL 320 x 288)</option></select></td></tr>
<tr><td><label for="rate">Frames per second:</label></td><td><select id="rate" name="video_maxframe">
  <option value="5">30 (PAL 25)</option><option value="4">15 (PAL 12)</option>
  <option value="3">10 (PAL 8)</option><option value="2">3</option><option value="1">1</option></select></td></tr>
<tr><td><label for="key">Key frame every:</label></td><td><select id="key" name="video_keyinterval">
  <option value="5">5</option><option value="15">15</option><option value="30">30</option>
  <option value="60">60</option><option value="90">90</option></select> frames</td></tr>
<tr><td>Quality control:</td><td>
  <label><input type="radio" name="video_quality" value="1"> Fixed bit rate</label>
  <select id="bitrate" name="video_bitrate" aria-label="Bit rate">
    <option value="20">20</option><option value="40">40</option><option value="60">60</option>
    <option value="80">80</option><option value="100">100</option><option value="120">120</option>
    <option value="140">140</option><option value="160">160</option><option value="180">180</option></select> kbit/s<br>
  <label><input type="radio" name="video_quality" value="2"> Fixed quality</label>
  <select id="quant" name="video_quant" aria-label="Quality">
    <option value="4">Excellent</option><option value="6">Detailed</option><option value="8">Good</option>
    <option value="11">Standard</option><option value="13">Medium</option></select></td></tr>
</table>

<h3>Audio</h3>
<table class="fields">
<tr><td><label for="audio">Audio:</label></td><td><input type="checkbox" id="audio" name="audio_enable"> on</td></tr>
<tr><td><label for="source">Input:</label></td><td><select id="source" name="audio_source">
  <option value="1">Line in</option><option value="2">Microphone</option></select></td></tr>
</table>
<p><input type="submit" value="Save"></p>
<p class="status" role="status"></p>
</form>
<script>bindSettingsForm(document.getElementById("video"));</script>
</body></html>
