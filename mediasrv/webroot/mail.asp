<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>SMTP Server</title><link rel="icon" href="data:,">
<link rel="stylesheet" href="/style.css"><script src="/page.js"></script></head>
<body>
<h2>SMTP Server</h2>
<form id="mail" name="mail" method="post" action="/kivo-cgi/setparam.cgi">
<input type="hidden" name="returnpage" value="mail.asp">
<h3>First mail server</h3>
<table class="fields">
<tr><td><label for="smtp_serverip01">Server:</label></td>
    <td><input type="text" id="smtp_serverip01" name="smtp_serverip01" maxlength="<% getItemMaxLength("smtp", "serverip01"); %>" size="30"> <span class="limit">up to <% getItemMaxLength("smtp", "serverip01"); %> characters</span></td></tr>
<tr><td><label for="smtp_username01">User name:</label></td>
    <td><input type="text" id="smtp_username01" name="smtp_username01" maxlength="<% getItemMaxLength("smtp", "username01"); %>" size="20"> <span class="limit">up to <% getItemMaxLength("smtp", "username01"); %> characters</span></td></tr>
<tr><td><label for="smtp_password01">Password:</label></td>
    <td><input type="password" id="smtp_password01" name="smtp_password01" maxlength="<% getItemMaxLength("smtp", "password01"); %>" size="20" autocomplete="new-password"> <span class="limit">up to <% getItemMaxLength("smtp", "password01"); %> characters; leave empty to keep the stored one</span></td></tr>
<tr><td><label for="smtp_mailto01">Recipient address:</label></td>
    <td><input type="text" id="smtp_mailto01" name="smtp_mailto01" maxlength="<% getItemMaxLength("smtp", "mailto01"); %>" size="40"> <span class="limit">up to <% getItemMaxLength("smtp", "mailto01"); %> characters</span></td></tr>
<tr><td><label for="smtp_returnemail01">Sender address:</label></td>
    <td><input type="text" id="smtp_returnemail01" name="smtp_returnemail01" maxlength="<% getItemMaxLength("smtp", "returnemail01"); %>" size="40"> <span class="limit">up to <% getItemMaxLength("smtp", "returnemail01"); %> characters</span></td></tr>
</table>
<h3>Second mail server, used when the first fails</h3>
<table class="fields">
<tr><td><label for="smtp_serverip02">Server:</label></td>
    <td><input type="text" id="smtp_serverip02" name="smtp_serverip02" maxlength="<% getItemMaxLength("smtp", "serverip02"); %>" size="30"> <span class="limit">up to <% getItemMaxLength("smtp", "serverip02"); %> characters</span></td></tr>
<tr><td><label for="smtp_username02">User name:</label></td>
    <td><input type="text" id="smtp_username02" name="smtp_username02" maxlength="<% getItemMaxLength("smtp", "username02"); %>" size="20"> <span class="limit">up to <% getItemMaxLength("smtp", "username02"); %> characters</span></td></tr>
<tr><td><label for="smtp_password02">Password:</label></td>
    <td><input type="password" id="smtp_password02" name="smtp_password02" maxlength="<% getItemMaxLength("smtp", "password02"); %>" size="20" autocomplete="new-password"> <span class="limit">up to <% getItemMaxLength("smtp", "password02"); %> characters; leave empty to keep the stored one</span></td></tr>
<tr><td><label for="smtp_mailto02">Recipient address:</label></td>
    <td><input type="text" id="smtp_mailto02" name="smtp_mailto02" maxlength="<% getItemMaxLength("smtp", "mailto02"); %>" size="40"> <span class="limit">up to <% getItemMaxLength("smtp", "mailto02"); %> characters</span></td></tr>
<tr><td><label for="smtp_returnemail02">Sender address:</label></td>
    <td><input type="text" id="smtp_returnemail02" name="smtp_returnemail02" maxlength="<% getItemMaxLength("smtp", "returnemail02"); %>" size="40"> <span class="limit">up to <% getItemMaxLength("smtp", "returnemail02"); %> characters</span></td></tr>
</table>
<p class="note">The mail server is reached on port 25. Leave the server empty to send no mail.</p>
<p><input type="submit" value="Save"></p>
<p class="status" role="status"></p>
</form>
<script>
bindSettingsForm(document.getElementById("mail"));
</script>
</body></html>
