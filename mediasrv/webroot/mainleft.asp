<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Menu</title><link rel="icon" href="data:,">
<link rel="stylesheet" href="/style.css"></head>
<body>
<nav>
<a href="/mainviewer.asp" target="mid">Live view and I/O</a>
<h4>Setup</h4>
<a href="/basic_info.asp" target="mid">Device information</a>
<a href="/system_general.asp" target="mid">Name, date and time</a>
<a href="/network_general.asp" target="mid">Network</a>
<a href="/account.asp" target="mid">Users</a>
<a href="/video_performance2.asp" target="mid">Video and audio</a>
<a href="/imageset_kv.asp" target="mid">Picture and caption</a>
<h4>Maintenance</h4>
<a href="/systemlog.asp" target="mid">System log</a>
<a href="/restorefactory.asp" target="mid">Restart and factory default</a>
<a href="/upgradefirm.asp" target="mid">Firmware upgrade</a>
<a href="/kivo-cgi/sys_config.ini">Configuration file</a>
</nav>
</body></html>
