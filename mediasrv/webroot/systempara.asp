<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>System Parameter</title><link rel="icon" href="data:,">
<link rel="stylesheet" href="/style.css"><script src="/page.js"></script></head>
<body>
<h2>System Parameter</h2>
<h3>Export</h3>
<p><a href="/kivo-cgi/sys_config.ini" download="sys_config.ini">Save the configuration as a file</a></p>
<p class="note">The file holds every setting, passwords included. Only the first user (the administrator) may export or import it.</p>
<h3>Import</h3>
<form id="import" method="post" enctype="multipart/form-data"
      action="/kivo-cgi/uploadconfigfile.cgi?returnpage=systempara.asp">
<p><input type="file" id="file" name="file" accept=".ini,text/plain" required>
<input type="submit" value="Import"></p>
</form>
<p class="note">A file of up to 1 MiB in the exported form. Every value is checked as on the settings pages:
a file with one refused value changes nothing, and the refused value is named below.</p>
<div class="status" role="status" id="result"></div>
<h3>Current configuration</h3>
<details><summary>Show the settings as they would be exported (passwords left out)</summary>
<pre class="log"><% getConfigFile(); %></pre>
</details>
<script>
var importForm = document.getElementById("import");
importForm.addEventListener("submit", function (event) {
  event.preventDefault();
  var result = document.getElementById("result");
  result.className = "status";
  result.textContent = "Importing...";
  fetch(deviceForms + "uploadconfigfile.cgi", {method: "POST", body: new FormData(importForm), cache: "no-store"})
    .then(function (reply) {
      if (!reply.ok) return Promise.reject("The device answered " + reply.status);
      return reply.text();
    })
    .then(function (page) {
      // The device answers with a result page: show its text, never its markup.
      var body = new DOMParser().parseFromString(page, "text/html").body;
      var heading = body.querySelector("h2");
      if (heading) heading.remove();
      var text = body.textContent.trim();
      result.textContent = text || "No result from the device";
      result.className = "status " + (text.indexOf("Import Success") >= 0 ? "good" : "bad");
    })
    .catch(function (why) {
      result.className = "status bad";
      result.textContent = typeof why == "string" ? why : "No answer from the device";
    });
});
</script>
</body></html>
