<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>FTP Server</title><link rel="icon" href="data:,">
<link rel="stylesheet" href="/style.css"><script src="/page.js"></script></head>
<body>
<h2>FTP Server</h2>
<form id="ftp" name="ftp" method="post" action="/kivo-cgi/setparam.cgi">
<input type="hidden" name="returnpage" value="ftp.asp">
<h3>First FTP server</h3>
<table class="fields">
<tr><td><label for="ftp_serverip01">Server:</label></td>
    <td><input type="text" id="ftp_serverip01" name="ftp_serverip01" maxlength="<% getItemMaxLength("ftp", "serverip01"); %>" size="30"> <span class="limit">up to <% getItemMaxLength("ftp", "serverip01"); %> characters</span></td></tr>
<tr><td><label for="ftp_port01">Port:</label></td>
    <td><input type="text" id="ftp_port01" name="ftp_port01" maxlength="5" size="6"> <span class="limit">0 to 65535</span></td></tr>
<tr><td><label for="ftp_username01">User name:</label></td>
    <td><input type="text" id="ftp_username01" name="ftp_username01" maxlength="<% getItemMaxLength("ftp", "username01"); %>" size="20"> <span class="limit">up to <% getItemMaxLength("ftp", "username01"); %> characters</span></td></tr>
<tr><td><label for="ftp_password01">Password:</label></td>
    <td><input type="password" id="ftp_password01" name="ftp_password01" maxlength="<% getItemMaxLength("ftp", "password01"); %>" size="20" autocomplete="new-password"> <span class="limit">up to <% getItemMaxLength("ftp", "password01"); %> characters; leave empty to keep the stored one</span></td></tr>
<tr><td><label for="ftp_folder01">Folder:</label></td>
    <td><input type="text" id="ftp_folder01" name="ftp_folder01" maxlength="<% getItemMaxLength("ftp", "folder01"); %>" size="30"> <span class="limit">up to <% getItemMaxLength("ftp", "folder01"); %> characters</span></td></tr>
<tr><td><label for="ftp_pasvmode01">Passive mode:</label></td>
    <td><input type="checkbox" id="ftp_pasvmode01" name="ftp_pasvmode01"> on</td></tr>
</table>
<h3>Second FTP server, used when the first fails</h3>
<table class="fields">
<tr><td><label for="ftp_serverip02">Server:</label></td>
    <td><input type="text" id="ftp_serverip02" name="ftp_serverip02" maxlength="<% getItemMaxLength("ftp", "serverip02"); %>" size="30"> <span class="limit">up to <% getItemMaxLength("ftp", "serverip02"); %> characters</span></td></tr>
<tr><td><label for="ftp_port02">Port:</label></td>
    <td><input type="text" id="ftp_port02" name="ftp_port02" maxlength="5" size="6"> <span class="limit">0 to 65535</span></td></tr>
<tr><td><label for="ftp_username02">User name:</label></td>
    <td><input type="text" id="ftp_username02" name="ftp_username02" maxlength="<% getItemMaxLength("ftp", "username02"); %>" size="20"> <span class="limit">up to <% getItemMaxLength("ftp", "username02"); %> characters</span></td></tr>
<tr><td><label for="ftp_password02">Password:</label></td>
    <td><input type="password" id="ftp_password02" name="ftp_password02" maxlength="<% getItemMaxLength("ftp", "password02"); %>" size="20" autocomplete="new-password"> <span class="limit">up to <% getItemMaxLength("ftp", "password02"); %> characters; leave empty to keep the stored one</span></td></tr>
<tr><td><label for="ftp_folder02">Folder:</label></td>
    <td><input type="text" id="ftp_folder02" name="ftp_folder02" maxlength="<% getItemMaxLength("ftp", "folder02"); %>" size="30"> <span class="limit">up to <% getItemMaxLength("ftp", "folder02"); %> characters</span></td></tr>
<tr><td><label for="ftp_pasvmode02">Passive mode:</label></td>
    <td><input type="checkbox" id="ftp_pasvmode02" name="ftp_pasvmode02"> on</td></tr>
</table>
<p class="note">An empty port means 21.</p>
<p><input type="submit" value="Save"></p>
<p class="status" role="status"></p>
</form>
<script>
bindSettingsForm(document.getElementById("ftp"));
</script>
</body></html>
