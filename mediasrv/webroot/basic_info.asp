<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Device information</title><link rel="icon" href="data:,">
<link rel="stylesheet" href="/style.css"><script src="/page.js"></script></head>
<body>
<h2>Device information</h2>
<table class="list">
<tr><th>Host name</th><td id="hostname"></td></tr>
<tr><th>Model</th><td id="model"></td></tr>
<tr><th>Serial number</th><td id="serial"></td></tr>
<tr><th>Firmware version</th><td id="firmware"></td></tr>
<tr><th>Firmware built</th><td id="built"></td></tr>
<tr><th>MAC address</th><td id="mac"></td></tr>
<tr><th>IP address</th><td id="ip"></td></tr>
<tr><th>Web port</th><td id="http"></td></tr>
<tr><th>RTSP port</th><td id="rtsp"></td></tr>
<tr><th>Video codec</th><td id="codec"></td></tr>
<tr><th>Location</th><td id="location"></td></tr>
<tr><th>Contact</th><td id="contact"></td></tr>
</table>
<script>
getValues(["system_hostname", "system_modelname", "system_serialnumber", "system_firmwareversion",
           "system_firmwarebuildtime", "system_macaddress", "network_ipaddress", "http_httpport",
           "rtsp_rtspport", "video_codectype", "system_location", "system_contact"]).then(function (v) {
  setText("hostname", v.system_hostname);
  setText("model", v.system_modelname || "-");
  setText("serial", v.system_serialnumber || "-");
  setText("firmware", v.system_firmwareversion || "-");
  setText("built", v.system_firmwarebuildtime || "-");
  setText("mac", v.system_macaddress || "-");
  setText("ip", v.network_ipaddress);
  setText("http", v.http_httpport);
  setText("rtsp", v.rtsp_rtspport);
  setText("codec", {"1,[1,1,(1,1)]": "MPEG-4", "1,[1,1,(1,2)]": "Motion JPEG"}[v.video_codectype] || v.video_codectype);
  setText("location", v.system_location || "-");
  setText("contact", v.system_contact || "-");
});
</script>
</body></html>
