<html><head><link rel="stylesheet" href="/style.css"></head>
<body><span id="leds"></span>
<script>
// VIDEO=3 AUDIO=0 PTZ=3 PW1=3 PW2=3 FAULT=0 SYS=0: 3 lit, 2 alarm.
function refresh() {
  var req = new XMLHttpRequest();
  req.open("GET", "/kivo-cgi/getiostatus.cgi", true);
  req.onload = function () {
    if (req.status != 200) return;
    var out = "";
    req.responseText.trim().split(" ").forEach(function (pair) {
      var kv = pair.split("=");
      var cls = kv[1] == "3" ? "led on" : (kv[1] == "2" ? "led alarm" : "led");
      out += '<span class="' + cls + '">' + kv[0] + "</span>";
    });
    document.getElementById("leds").innerHTML = out;
  };
  req.send();
}
refresh();
setInterval(refresh, 3000);
</script></body></html>
