<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Live view</title><link rel="icon" href="data:,">
<link rel="stylesheet" href="/style.css"><script src="/page.js"></script></head>
<body>
<h2>Live view</h2>
<p>Open a stream in a player: <code id="unicast"></code> (multicast: <code id="multicast"></code>)</p>
<p><img id="picture" alt="live picture" hidden> <span id="picturenote" class="note"></span></p>

<h3>Inputs and relays</h3>
<table class="list">
<tr><th>Digital input 1</th><td id="di1">-</td><th>Digital input 2</th><td id="di2">-</td></tr>
<tr><th>Relay 1</th><td><span id="do1">-</span>
  <button type="button" data-relay="systemio_do01" data-value="1">Close</button>
  <button type="button" data-relay="systemio_do01" data-value="0">Open</button></td>
<th>Relay 2</th><td><span id="do2">-</span>
  <button type="button" data-relay="systemio_do02" data-value="1">Close</button>
  <button type="button" data-relay="systemio_do02" data-value="0">Open</button></td></tr>
</table>
<p class="status" id="iostatus"></p>
<script>
// The inputs' levels and the relays as the board reports them (an alarm
// closes a relay without changing the switch setting systemio_doNN).
var ioNames = ["event_di01status", "event_di02status", "event_do01status", "event_do02status",
               "systemio_do01", "systemio_do02"];
function showIO() {
  return getValues(ioNames).then(function (v) {
    setText("di1", v.event_di01status == "1" ? "high" : "low");
    setText("di2", v.event_di02status == "1" ? "high" : "low");
    setText("do1", v.event_do01status == "0" ? "open" : "closed");
    setText("do2", v.event_do02status == "0" ? "open" : "closed");
    return v;
  });
}
document.querySelectorAll("button[data-relay]").forEach(function (b) {
  b.addEventListener("click", function () {
    var change = {};
    change[b.dataset.relay] = b.dataset.value;
    setValues(change).then(function (refused) {
      return showIO().then(function (v) {
        var status = document.getElementById("iostatus");
        if (refused) status.textContent = refused.text;
        else if (v[b.dataset.relay] != b.dataset.value) status.textContent = "The relay was not switched (no permission for it).";
        else status.textContent = "";
      });
    });
  });
});
showIO();
setInterval(showIO, 3000);

getValues(["rtsp_rtspport", "rtsp_udpaccessname", "rtsp_multicastaccessname"]).then(function (v) {
  var base = "rtsp://" + location.hostname + (v.rtsp_rtspport == "554" ? "" : ":" + v.rtsp_rtspport) + "/";
  setText("unicast", base + v.rtsp_udpaccessname);
  setText("multicast", base + v.rtsp_multicastaccessname);
});
// The live picture: the MJPEG push stream while the codec type is MJPEG,
// otherwise the newest snapshot, fetched again a few times a second.
var mjpegCodec = "1,[1,1,(1,2)]";
var live = {mode: "", timer: 0};
var picture = document.getElementById("picture");
function showPicture(note) {
  picture.hidden = note != "";
  setText("picturenote", note);
}
function nextSnapshot() {
  if (live.mode == "snapshots") picture.src = location.origin + "/kivo-cgi/getsnapshot.cgi?t=" + Date.now();
}
picture.onload = function () {
  showPicture("");
  if (live.mode == "snapshots") live.timer = setTimeout(nextSnapshot, 300);
};
picture.onerror = function () {
  if (live.mode == "snapshots") {
    showPicture("No picture yet.");
    live.timer = setTimeout(nextSnapshot, 1000);
  } else {
    showPicture("The live picture is not available.");
    live.mode = "";  // the next look at the codec type tries again
  }
};
function followCodec() {
  return getValues(["video_codectype"]).then(function (v) {
    var mode = v.video_codectype == mjpegCodec ? "push" : "snapshots";
    if (mode == live.mode) return;
    clearTimeout(live.timer);
    live.mode = mode;
    if (mode == "push") picture.src = location.origin + "/kivo-cgi/mjpeg.cgi?t=" + Date.now();
    else nextSnapshot();
  });
}
followCodec();
setInterval(followCodec, 3000);
</script>
</body></html>
