<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Status</title><link rel="icon" href="data:,">
<link rel="stylesheet" href="/style.css"></head>
<body><span id="leds"></span>
<script>
// "VIDEO=3 AUDIO=0 PTZ=3 PW1=3 PW2=3 FAULT=0 SYS=0": 3 lit, 2 alarm.
function refresh() {
  fetch(location.origin + "/kivo-cgi/getiostatus.cgi", {cache: "no-store"}).then(function (reply) {
    return reply.ok ? reply.text() : "";
  }).then(function (text) {
    var leds = document.getElementById("leds");
    leds.textContent = "";
    text.trim().split(" ").forEach(function (pair) {
      var kv = pair.split("=");
      if (kv.length != 2) return;
      var led = document.createElement("span");
      led.className = kv[1] == "3" ? "led on" : (kv[1] == "2" ? "led alarm" : "led");
      led.textContent = kv[0];
      leds.appendChild(led);
    });
  }).catch(function () {});
}
refresh();
setInterval(refresh, 3000);
</script></body></html>
