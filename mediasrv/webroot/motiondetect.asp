<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Video Motion Detection</title><link rel="icon" href="data:,">
<link rel="stylesheet" href="/style.css"><script src="/page.js"></script></head>
<body>
<h2>Video Motion Detection</h2>
<p class="note" id="schedulenote" role="status"></p>
<form id="MotionDetect" name="MotionDetect" method="post" action="/kivo-cgi/setparam.cgi">
<input type="hidden" name="returnpage" value="motiondetect.asp">
<table class="fields">
<tr><td><label for="motiondetect_enable">Motion detection:</label></td>
    <td><input type="checkbox" id="motiondetect_enable" name="motiondetect_enable"> on</td></tr>
<tr><td><label for="motiondetect_showalert">Show alerts:</label></td>
    <td><input type="checkbox" id="motiondetect_showalert" name="motiondetect_showalert"> mark moving areas in the viewer</td></tr>
<tr><td><label for="motiondetect_winsensitivity">Sensitivity:</label></td>
    <td><select id="motiondetect_winsensitivity" name="motiondetect_winsensitivity"><option value="1">1 (lowest)</option>
    <option value="2">2</option><option value="3">3</option><option value="4">4</option><option value="5">5 (highest)</option></select></td></tr>
</table>
<h3>Windows</h3>
<table class="list">
<tr><th>On</th><th>Name</th><th>Left</th><th>Top</th><th>Width</th><th>Height</th><th>Object size %</th></tr>
<tr><td><input type="checkbox" id="motiondetect_winenable01" name="motiondetect_winenable01" aria-label="Window 1 on"> 1</td>
    <td><input type="text" id="motiondetect_winname01" name="motiondetect_winname01" maxlength="<% getItemMaxLength("motiondetect", "winname01"); %>" size="12" aria-label="Window 1 name"> <span class="limit">up to <% getItemMaxLength("motiondetect", "winname01"); %> characters</span></td>
    <td><input type="text" id="motiondetect_winleft01" name="motiondetect_winleft01" maxlength="3" size="4" aria-label="Window 1 winleft"> <span class="limit">0 to 720</span></td><td><input type="text" id="motiondetect_wintop01" name="motiondetect_wintop01" maxlength="3" size="4" aria-label="Window 1 wintop"> <span class="limit">0 to 576</span></td><td><input type="text" id="motiondetect_winwidth01" name="motiondetect_winwidth01" maxlength="3" size="4" aria-label="Window 1 winwidth"> <span class="limit">32 to 720</span></td><td><input type="text" id="motiondetect_winheight01" name="motiondetect_winheight01" maxlength="3" size="4" aria-label="Window 1 winheight"> <span class="limit">32 to 576</span></td><td><input type="text" id="motiondetect_winobjsize01" name="motiondetect_winobjsize01" maxlength="3" size="4" aria-label="Window 1 winobjsize"> <span class="limit">1 to 100</span></td></tr>
<tr><td><input type="checkbox" id="motiondetect_winenable02" name="motiondetect_winenable02" aria-label="Window 2 on"> 2</td>
    <td><input type="text" id="motiondetect_winname02" name="motiondetect_winname02" maxlength="<% getItemMaxLength("motiondetect", "winname02"); %>" size="12" aria-label="Window 2 name"> <span class="limit">up to <% getItemMaxLength("motiondetect", "winname02"); %> characters</span></td>
    <td><input type="text" id="motiondetect_winleft02" name="motiondetect_winleft02" maxlength="3" size="4" aria-label="Window 2 winleft"> <span class="limit">0 to 720</span></td><td><input type="text" id="motiondetect_wintop02" name="motiondetect_wintop02" maxlength="3" size="4" aria-label="Window 2 wintop"> <span class="limit">0 to 576</span></td><td><input type="text" id="motiondetect_winwidth02" name="motiondetect_winwidth02" maxlength="3" size="4" aria-label="Window 2 winwidth"> <span class="limit">32 to 720</span></td><td><input type="text" id="motiondetect_winheight02" name="motiondetect_winheight02" maxlength="3" size="4" aria-label="Window 2 winheight"> <span class="limit">32 to 576</span></td><td><input type="text" id="motiondetect_winobjsize02" name="motiondetect_winobjsize02" maxlength="3" size="4" aria-label="Window 2 winobjsize"> <span class="limit">1 to 100</span></td></tr>
<tr><td><input type="checkbox" id="motiondetect_winenable03" name="motiondetect_winenable03" aria-label="Window 3 on"> 3</td>
    <td><input type="text" id="motiondetect_winname03" name="motiondetect_winname03" maxlength="<% getItemMaxLength("motiondetect", "winname03"); %>" size="12" aria-label="Window 3 name"> <span class="limit">up to <% getItemMaxLength("motiondetect", "winname03"); %> characters</span></td>
    <td><input type="text" id="motiondetect_winleft03" name="motiondetect_winleft03" maxlength="3" size="4" aria-label="Window 3 winleft"> <span class="limit">0 to 720</span></td><td><input type="text" id="motiondetect_wintop03" name="motiondetect_wintop03" maxlength="3" size="4" aria-label="Window 3 wintop"> <span class="limit">0 to 576</span></td><td><input type="text" id="motiondetect_winwidth03" name="motiondetect_winwidth03" maxlength="3" size="4" aria-label="Window 3 winwidth"> <span class="limit">32 to 720</span></td><td><input type="text" id="motiondetect_winheight03" name="motiondetect_winheight03" maxlength="3" size="4" aria-label="Window 3 winheight"> <span class="limit">32 to 576</span></td><td><input type="text" id="motiondetect_winobjsize03" name="motiondetect_winobjsize03" maxlength="3" size="4" aria-label="Window 3 winobjsize"> <span class="limit">1 to 100</span></td></tr>
</table>
<p class="note">Positions and sizes are in pixels of the full picture.</p>
<h3>Actions</h3>
<% genMotionDetectTable(); %>
<p class="note">Custom CGI command: up to <% getItemMaxLength("motiondetect", "customcgicmd01"); %> characters of letters, digits and <code>_-%+&amp;=</code>,
sent to the HTTP event servers ticked beside it (servers of the HTTP Event Server page).</p>
<p><input type="submit" value="Save"></p>
<p class="status" role="status"></p>
</form>
<script>
var form = document.getElementById("MotionDetect");
var sform = form;
<% genMotionDetectInitial(); %>
var links = {};
[1, 2, 3].forEach(function (n) {
  var nn = "0" + n;
  [1, 2].forEach(function (m) { links["motiondetect_triggerdo" + m + "_" + nn] = ["md" + n + "do" + m]; });
  links["motiondetect_sendviaemail" + nn] = ["md" + n + "smail"];
  links["motiondetect_sendviaftp" + nn] = ["md" + n + "sftp"];
  links["motiondetect_sendhttpevent" + nn] = ["md" + n + "http"];
  links["motiondetect_eventserver" + nn] = [1, 2, 3, 4].map(function (b) { return "vmd" + n + "_http" + b; });
});
bindSettingsForm(form, {
  helpers: /^v?md\d/,
  beforeSave: function (changes, loaded) { helperChanges(form, links, changes, loaded); }
});
showScheduleNote("motionsch", "schedulenote");
</script>
</body></html>
