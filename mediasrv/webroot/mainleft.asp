<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Menu</title><link rel="icon" href="data:,">
<link rel="stylesheet" href="/style.css"></head>
<body>
<nav>
<a href="/mainviewer.asp" target="mid">Live view and I/O</a>
</nav>
<table id="links">
<% showPTZControlPanel(); %>
<% showSystemConfigLink(); %>
</table>
<% genTreeView(); %>
<nav id="configmenu" hidden>
<a href="/overview.html" target="mid">Overview</a>
<a href="/system_general.asp" target="mid">General</a>
<a href="/account.asp" target="mid">Account</a>
<a href="/diagnosis.asp" target="mid">Diagnosis</a>
<a href="/systemlog.asp" target="mid">System Log</a>
<a href="/systempara.asp" target="mid">System Parameter</a>
<a href="/upgradefirm.asp" target="mid">Firmware Upgrade</a>
<a href="/restorefactory.asp" target="mid">Factory Default</a>
<a href="/reboot.asp" target="mid">Reboot</a>
<a href="/network_general.asp" target="mid">Network</a>
<a href="/mail.asp" target="mid">SMTP Server</a>
<a href="/ftp.asp" target="mid">FTP Server</a>
<a href="/ddns.asp" target="mid">DDNS</a>
<a href="/upnp.asp" target="mid">UPnP</a>
<a href="/multicast.asp" target="mid">Multicast</a>
<a href="/ipfilter.asp" target="mid">Accessible IP</a>
<a href="/snmp.asp" target="mid">SNMP</a>
<a href="/tos.asp" target="mid">ToS</a>
<a href="/eventhttp.asp" target="mid">HTTP Event Server</a>
<a href="/imageset_kv.asp" target="mid">Image Setting</a>
<a href="/cammod.asp" target="mid">Camera Modulation</a>
<a href="/video_performance2.asp" target="mid">Video Performance</a>
<a href="/ptzctrl.asp" target="mid">Camera Control</a>
<a href="/audio_kv.asp" target="mid">Audio Setting</a>
<a href="/system_alarm.asp" target="mid">System Alarm</a>
<a href="/eventalarm_basic.asp" target="mid">Event Alarm Basic</a>
<a href="/schedule.asp" target="mid">Schedule</a>
<a href="/motiondetect.asp" target="mid">Video Motion Detection</a>
<a href="/digitalinput.asp" target="mid">Digital Input</a>
<a href="/videoloss.asp" target="mid">Video Loss</a>
<a href="/sequential.asp" target="mid">Sequential Snapshot</a>
</nav>
<script>
// The tree is the first user's; a further user with the configuration right
// opens the same pages from this list.
function GoConfig() {
  if (!document.getElementById("tree")) document.getElementById("configmenu").hidden = false;
}
</script>
</body></html>
