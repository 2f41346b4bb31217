<html><head><link rel="stylesheet" href="/style.css"></head>
<body>
<img id="picture" alt="snapshot" src="/kivo-cgi/getsnapshot.cgi">
<script>
// The newest snapshot, once a second.
setInterval(function () {
  document.getElementById("picture").src = "/kivo-cgi/getsnapshot.cgi?t=" + Date.now();
}, 1000);
</script></body></html>
