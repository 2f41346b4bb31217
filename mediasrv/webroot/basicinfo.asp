<html><head><link rel="stylesheet" href="/style.css"><script src="/page.js"></script></head>
<body>Model <b id="model"></b> &middot; Firmware <b id="firmware"></b> &middot; MAC <b id="mac"></b>
<script>
getParams(["system_modelname", "system_firmwareversion", "system_macaddress"], function (v) {
  setText("model", v.system_modelname || "-");
  setText("firmware", v.system_firmwareversion || "-");
  setText("mac", v.system_macaddress || "-");
});
</script></body></html>
