<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Multicast</title><link rel="icon" href="data:,">
<link rel="stylesheet" href="/style.css"><script src="/page.js"></script></head>
<body>
<h2>Multicast</h2>
<form id="multicast" name="multicast" method="post" action="/kivo-cgi/setparam.cgi">
<input type="hidden" name="returnpage" value="multicast.asp">
<table class="fields">
<tr><td><label for="multicast_ipaddress">Group address:</label></td>
    <td><input type="text" id="multicast_ipaddress" name="multicast_ipaddress" maxlength="<% getItemMaxLength("multicast", "ipaddress"); %>" size="16"> <span class="limit">a multicast address, 224.0.0.0 to 239.255.255.255</span></td></tr>
<tr><td><label for="multicast_videoport">Video port:</label></td>
    <td><input type="text" id="multicast_videoport" name="multicast_videoport" maxlength="5" size="6"> <span class="limit">1024 to 65534</span></td></tr>
<tr><td><label for="multicast_audioport">Audio port:</label></td>
    <td><input type="text" id="multicast_audioport" name="multicast_audioport" maxlength="5" size="6"> <span class="limit">1024 to 65534</span></td></tr>
<tr><td><label for="multicast_ttl">Time to live (TTL):</label></td>
    <td><input type="text" id="multicast_ttl" name="multicast_ttl" maxlength="3" size="4"> <span class="limit">1 to 255</span></td></tr>
</table>
<p class="note">The video and audio ports must be at least 2 apart. Players reach the group as rtsp://&lt;device&gt;/<% getSettingNI("rtsp", "multicastaccessname"); %>.</p>
<p><input type="submit" value="Save"></p>
<p class="status" role="status"></p>
</form>
<script>
bindSettingsForm(document.getElementById("multicast"));
</script>
</body></html>
