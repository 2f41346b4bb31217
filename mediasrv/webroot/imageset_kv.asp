<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Picture and caption</title><link rel="icon" href="data:,">
<link rel="stylesheet" href="/style.css"><script src="/page.js"></script></head>
<body>
<h2>Picture and caption</h2>
<form id="image" method="post" action="/kivo-cgi/setparam.cgi">
<input type="hidden" name="returnpage" value="imageset_kv.asp">
<table class="fields">
<tr><td><label for="text">Caption text:</label></td>
    <td><input type="text" id="text" name="video_text" maxlength="<% getItemMaxLength("video", "text"); %>" size="16">
    <span class="limit">up to <% getItemMaxLength("video", "text"); %> characters</span></td></tr>
<tr><td>Date and time:</td><td>
  <label><input type="radio" name="video_imprinttimestamp" value="0"> not shown</label>
  <label><input type="radio" name="video_imprinttimestamp" value="1"> in the caption</label>
  <label><input type="radio" name="video_imprinttimestamp" value="2"> on the picture</label></td></tr>
<tr><td><label for="brightness">Brightness:</label></td><td><select id="brightness" name="image_brightness" class="level"></select></td></tr>
<tr><td><label for="contrast">Contrast:</label></td><td><select id="contrast" name="image_contrast" class="level"></select></td></tr>
<tr><td><label for="hue">Hue:</label></td><td><select id="hue" name="image_hue" class="level"></select></td></tr>
<tr><td><label for="saturation">Saturation:</label></td><td><select id="saturation" name="image_saturation" class="level"></select></td></tr>
</table>
<p><input type="submit" value="Save"></p>
<p class="status" role="status"></p>
</form>
<script>
document.querySelectorAll("select.level").forEach(function (s) {
  for (var v = -5; v <= 5; ++v) {
    var o = document.createElement("option");
    o.value = String(v);
    o.textContent = v > 0 ? "+" + v : String(v);
    s.appendChild(o);
  }
});
bindSettingsForm(document.getElementById("image"));
</script>
</body></html>
