<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>System Alarm</title><link rel="icon" href="data:,">
<link rel="stylesheet" href="/style.css"><script src="/page.js"></script></head>
<body>
<h2>System Alarm</h2>
<% genSystemAlarmTable(); %>
<script>
var sform = document.SystemAlarm;
<% genSystemAlarmInitial(); %>
var links = {
  alarm_enablepowerfail: ["enable_pwrfailalarm"],
  alarm_triggerpower01: ["pwr1_action1"], alarm_powerfailsendemail01: ["pwr1_action2"],
  alarm_triggerpower02: ["pwr2_action1"], alarm_powerfailsendemail02: ["pwr2_action2"],
  alarm_enablenetworkfail: ["enable_netlossalarm"], alarm_triggernetworkfail01: ["netloss_action0"]
};
bindSettingsForm(sform, {
  helpers: /^(enable_|pwr\d|netloss_)/,
  beforeSave: function (changes, loaded) { helperChanges(sform, links, changes, loaded); }
});
</script>
</body></html>
