<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Device</title><link rel="icon" href="data:,">
<link rel="stylesheet" href="/style.css"><script src="/page.js"></script></head>
<body>Model <b id="model"></b> &middot; Firmware <b id="firmware"></b> &middot; MAC <b id="mac"></b>
<script>
getValues(["system_modelname", "system_firmwareversion", "system_macaddress"]).then(function (v) {
  setText("model", v.system_modelname || "-");
  setText("firmware", v.system_firmwareversion || "-");
  setText("mac", v.system_macaddress || "-");
});
</script></body></html>
