<html><head><link rel="stylesheet" href="/style.css"></head>
<body>
<a href="/mainviewer.asp" target="mid">Live view</a>
<a href="/kivo-cgi/getsystemlog.cgi">System log</a>
<a href="/kivo-cgi/sys_config.ini">Configuration file</a>
<a href="/kivo-cgi/reboot.cgi?showpage=1" target="_top">Restart</a>
</body></html>
