<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>DDNS</title><link rel="icon" href="data:,">
<link rel="stylesheet" href="/style.css"><script src="/page.js"></script></head>
<body>
<h2>DDNS</h2>
<form id="ddns" name="ddns" method="post" action="/kivo-cgi/setparam.cgi">
<input type="hidden" name="returnpage" value="ddns.asp">
<table class="fields">
<tr><td><label for="ddns_enable">Dynamic DNS:</label></td>
    <td><input type="checkbox" id="ddns_enable" name="ddns_enable" <% getDDNSChecked(); %>> on</td></tr>
<tr><td><label for="ddns_provider">Provider:</label></td>
    <td><% getDDNSProvider(); %></td></tr>
<tr><td><label for="ddns_hostname">Host name:</label></td>
    <td><input type="text" id="ddns_hostname" name="ddns_hostname" maxlength="<% getItemMaxLength("ddns", "hostname"); %>" size="40"> <span class="limit">up to <% getItemMaxLength("ddns", "hostname"); %> characters</span></td></tr>
<tr><td><label for="ddns_usernameemail">User name or e-mail:</label></td>
    <td><input type="text" id="ddns_usernameemail" name="ddns_usernameemail" maxlength="<% getItemMaxLength("ddns", "usernameemail"); %>" size="40"> <span class="limit">up to <% getItemMaxLength("ddns", "usernameemail"); %> characters</span></td></tr>
<tr><td><label for="ddns_passwordkey">Password or key:</label></td>
    <td><input type="password" id="ddns_passwordkey" name="ddns_passwordkey" maxlength="<% getItemMaxLength("ddns", "passwordkey"); %>" size="20" autocomplete="new-password"> <span class="limit">up to <% getItemMaxLength("ddns", "passwordkey"); %> characters; leave empty to keep the stored one</span></td></tr>
<tr><td><label for="ddns_updatetime">Update every:</label></td>
    <td><input type="text" id="ddns_updatetime" name="ddns_updatetime" maxlength="7" size="8"> seconds <span class="limit">0 to 2419200</span></td></tr>
</table>
<p><input type="submit" value="Save"></p>
<p class="status" role="status"></p>
</form>
<script>
bindSettingsForm(document.getElementById("ddns"));
</script>
</body></html>
