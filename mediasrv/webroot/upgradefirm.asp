<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Firmware upgrade</title><link rel="icon" href="data:,">
<link rel="stylesheet" href="/style.css"></head>
<body>
<h2>Firmware upgrade</h2>
<p>Firmware version: <span id="version">-</span></p>
<form id="upgrade">
<p>The device stops its streams, receives the package, checks it and writes it to flash,
then restarts. Do not switch the device off until it has restarted.</p>
<p class="note">Only the first user (the administrator) may upgrade the firmware.</p>
<input type="file" id="package" name="firmware" required>
<input type="submit" value="Upgrade">
<div class="status"></div>
</form>
<pre id="progress"></pre>
<script src="/page.js"></script>
<script>
getValues(["system_firmwareversion"]).then(function (values) {
  setText("version", values.system_firmwareversion || "-");
});

// The device streams its progress as plain text until it restarts.
function showProgress(reply) {
  var reader = reply.body.getReader();
  var decoder = new TextDecoder();
  var progress = document.getElementById("progress");
  function next() {
    return reader.read().then(function (part) {
      if (part.done) return progress.textContent;
      progress.textContent += decoder.decode(part.value, {stream: true});
      return next();
    });
  }
  return next();
}

document.getElementById("upgrade").addEventListener("submit", function (event) {
  event.preventDefault();
  var file = document.getElementById("package").files[0];
  var status = document.querySelector("#upgrade .status");
  if (!file || !confirm("Write " + file.name + " to the device's flash and restart it?")) return;
  var body = new FormData();
  body.append("firmware", file);
  document.querySelector("#upgrade input[type=submit]").disabled = true;
  document.getElementById("progress").textContent = "";
  status.className = "status";
  status.textContent = "Uploading...";
  fetch(deviceForms + "uploadfirmwarefile.cgi", {method: "POST", body: body, cache: "no-store"})
    .then(function (reply) {
      if (!reply.ok) return reply.text().then(function (text) { throw new Error(text || reply.status); });
      status.textContent = "Upgrading...";
      return showProgress(reply);
    })
    .then(function (text) {
      var written = text.indexOf("Firmware Update Success") >= 0;
      status.className = written ? "status good" : "status bad";
      status.textContent = written ? "Written. The device restarts."
                                   : "Not written. The device restarts with its old firmware.";
    })
    .catch(function (error) {
      status.className = "status bad";
      status.textContent = "Upgrade refused: " + error.message.trim();
      document.querySelector("#upgrade input[type=submit]").disabled = false;
    });
});
</script>
</body></html>
