<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>HTTP Event Server</title><link rel="icon" href="data:,">
<link rel="stylesheet" href="/style.css"><script src="/page.js"></script></head>
<body>
<h2>HTTP Event Server</h2>
<form id="eventhttp" name="eventhttp" method="post" action="/kivo-cgi/setparam.cgi">
<input type="hidden" name="returnpage" value="eventhttp.asp">
<table class="fields">
<tr><td><label for="httpevent_hostname">Device name sent:</label></td>
    <td><input type="text" id="httpevent_hostname" name="httpevent_hostname" maxlength="<% getItemMaxLength("httpevent", "hostname"); %>" size="40"> <span class="limit">up to <% getItemMaxLength("httpevent", "hostname"); %> characters</span></td></tr>
</table>
<h3>Event server 1</h3>
<table class="fields">
<tr><td><label for="httpevent_server01">Address (URL):</label></td>
    <td><input type="text" id="httpevent_server01" name="httpevent_server01" maxlength="<% getItemMaxLength("httpevent", "server01"); %>" size="50"> <span class="limit">up to <% getItemMaxLength("httpevent", "server01"); %> characters</span></td></tr>
<tr><td><label for="httpevent_username01">User name:</label></td>
    <td><input type="text" id="httpevent_username01" name="httpevent_username01" maxlength="<% getItemMaxLength("httpevent", "username01"); %>" size="20"> <span class="limit">up to <% getItemMaxLength("httpevent", "username01"); %> characters</span></td></tr>
<tr><td><label for="httpevent_password01">Password:</label></td>
    <td><input type="password" id="httpevent_password01" name="httpevent_password01" maxlength="<% getItemMaxLength("httpevent", "password01"); %>" size="20" autocomplete="new-password"> <span class="limit">up to <% getItemMaxLength("httpevent", "password01"); %> characters; leave empty to keep the stored one</span></td></tr>
</table>
<h3>Event server 2</h3>
<table class="fields">
<tr><td><label for="httpevent_server02">Address (URL):</label></td>
    <td><input type="text" id="httpevent_server02" name="httpevent_server02" maxlength="<% getItemMaxLength("httpevent", "server02"); %>" size="50"> <span class="limit">up to <% getItemMaxLength("httpevent", "server02"); %> characters</span></td></tr>
<tr><td><label for="httpevent_username02">User name:</label></td>
    <td><input type="text" id="httpevent_username02" name="httpevent_username02" maxlength="<% getItemMaxLength("httpevent", "username02"); %>" size="20"> <span class="limit">up to <% getItemMaxLength("httpevent", "username02"); %> characters</span></td></tr>
<tr><td><label for="httpevent_password02">Password:</label></td>
    <td><input type="password" id="httpevent_password02" name="httpevent_password02" maxlength="<% getItemMaxLength("httpevent", "password02"); %>" size="20" autocomplete="new-password"> <span class="limit">up to <% getItemMaxLength("httpevent", "password02"); %> characters; leave empty to keep the stored one</span></td></tr>
</table>
<h3>Event server 3</h3>
<table class="fields">
<tr><td><label for="httpevent_server03">Address (URL):</label></td>
    <td><input type="text" id="httpevent_server03" name="httpevent_server03" maxlength="<% getItemMaxLength("httpevent", "server03"); %>" size="50"> <span class="limit">up to <% getItemMaxLength("httpevent", "server03"); %> characters</span></td></tr>
<tr><td><label for="httpevent_username03">User name:</label></td>
    <td><input type="text" id="httpevent_username03" name="httpevent_username03" maxlength="<% getItemMaxLength("httpevent", "username03"); %>" size="20"> <span class="limit">up to <% getItemMaxLength("httpevent", "username03"); %> characters</span></td></tr>
<tr><td><label for="httpevent_password03">Password:</label></td>
    <td><input type="password" id="httpevent_password03" name="httpevent_password03" maxlength="<% getItemMaxLength("httpevent", "password03"); %>" size="20" autocomplete="new-password"> <span class="limit">up to <% getItemMaxLength("httpevent", "password03"); %> characters; leave empty to keep the stored one</span></td></tr>
</table>
<h3>Event server 4</h3>
<table class="fields">
<tr><td><label for="httpevent_server04">Address (URL):</label></td>
    <td><input type="text" id="httpevent_server04" name="httpevent_server04" maxlength="<% getItemMaxLength("httpevent", "server04"); %>" size="50"> <span class="limit">up to <% getItemMaxLength("httpevent", "server04"); %> characters</span></td></tr>
<tr><td><label for="httpevent_username04">User name:</label></td>
    <td><input type="text" id="httpevent_username04" name="httpevent_username04" maxlength="<% getItemMaxLength("httpevent", "username04"); %>" size="20"> <span class="limit">up to <% getItemMaxLength("httpevent", "username04"); %> characters</span></td></tr>
<tr><td><label for="httpevent_password04">Password:</label></td>
    <td><input type="password" id="httpevent_password04" name="httpevent_password04" maxlength="<% getItemMaxLength("httpevent", "password04"); %>" size="20" autocomplete="new-password"> <span class="limit">up to <% getItemMaxLength("httpevent", "password04"); %> characters; leave empty to keep the stored one</span></td></tr>
</table>
<p class="note">An alarm sends a request to each server its settings name.</p>
<p><input type="submit" value="Save"></p>
<p class="status" role="status"></p>
</form>
<script>
bindSettingsForm(document.getElementById("eventhttp"));
</script>
</body></html>
