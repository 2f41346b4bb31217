<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Diagnosis</title><link rel="icon" href="data:,">
<link rel="stylesheet" href="/style.css"><script src="/page.js"></script></head>
<body>
<h2>Diagnosis</h2>
<p><a href="/kivo-cgi/getdiagnosis.cgi" download="diagnosis.txt">Download the report as text</a>
<button type="button" id="mail">Send the report by mail</button></p>
<p class="status" role="status" id="mailstatus"></p>
<div id="report">
<% getDiagnosisTable(); %>
</div>
<p class="note">The report is built when this page is opened. It is mailed to the recipients of the SMTP Server page.</p>
<script>
document.getElementById("mail").addEventListener("click", function () {
  fetch(deviceForms + "sendmail.cgi?type=3", {cache: "no-store"}).then(function (reply) {
    setText("mailstatus", reply.ok ? "The report is on its way to the mail server." : "The device answered " + reply.status);
  }).catch(function () { setText("mailstatus", "No answer from the device"); });
});
</script>
</body></html>
