<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>SNMP</title><link rel="icon" href="data:,">
<link rel="stylesheet" href="/style.css"><script src="/page.js"></script></head>
<body>
<h2>SNMP</h2>
<form id="snmp" name="snmp" method="post" action="/kivo-cgi/setparam.cgi">
<input type="hidden" name="returnpage" value="snmp.asp">
<table class="fields">
<tr><td><label for="snmp_versions">Versions:</label></td>
    <td><% getSNMPVersions(); %></td></tr>
<tr><td><label for="snmp_rocomm">Read community:</label></td>
    <td><input type="password" id="snmp_rocomm" name="snmp_rocomm" maxlength="<% getItemMaxLength("snmp", "rocomm"); %>" size="20" autocomplete="new-password"> <span class="limit">up to <% getItemMaxLength("snmp", "rocomm"); %> characters; leave empty to keep the stored one</span></td></tr>
<tr><td><label for="snmp_rwcomm">Write community:</label></td>
    <td><input type="password" id="snmp_rwcomm" name="snmp_rwcomm" maxlength="<% getItemMaxLength("snmp", "rwcomm"); %>" size="20" autocomplete="new-password"> <span class="limit">up to <% getItemMaxLength("snmp", "rwcomm"); %> characters; leave empty to keep the stored one</span></td></tr>
<tr><td><label for="snmp_adminauthtype">Administrator authentication:</label></td>
    <td><% getSNMPAuthType("adminauthtype"); %></td></tr>
<tr><td><label for="snmp_enableadpvcy">Privacy:</label></td>
    <td><input type="checkbox" id="snmp_enableadpvcy" name="snmp_enableadpvcy"> encrypt with the pass phrase below</td></tr>
<tr><td><label for="snmp_admindpvcy">Privacy pass phrase:</label></td>
    <td><input type="password" id="snmp_admindpvcy" name="snmp_admindpvcy" maxlength="<% getItemMaxLength("snmp", "admindpvcy"); %>" size="20" autocomplete="new-password"> <span class="limit">up to <% getItemMaxLength("snmp", "admindpvcy"); %> characters; leave empty to keep the stored one</span></td></tr>
<tr><td>Object identifier:</td><td><% getSNMPObjID(); %></td></tr>
</table>
<h3>Trap receivers</h3>
<table class="fields">
<tr><td><label for="snmp_trapserver01">Receiver 1:</label></td>
    <td><input type="text" id="snmp_trapserver01" name="snmp_trapserver01" maxlength="<% getItemMaxLength("snmp", "trapserver01"); %>" size="30"> <span class="limit">up to <% getItemMaxLength("snmp", "trapserver01"); %> characters</span></td></tr>
<tr><td><label for="snmp_trapcomm01">Community 1:</label></td>
    <td><input type="password" id="snmp_trapcomm01" name="snmp_trapcomm01" maxlength="<% getItemMaxLength("snmp", "trapcomm01"); %>" size="20" autocomplete="new-password"> <span class="limit">up to <% getItemMaxLength("snmp", "trapcomm01"); %> characters; leave empty to keep the stored one</span></td></tr>
<tr><td><label for="snmp_trapserver02">Receiver 2:</label></td>
    <td><input type="text" id="snmp_trapserver02" name="snmp_trapserver02" maxlength="<% getItemMaxLength("snmp", "trapserver02"); %>" size="30"> <span class="limit">up to <% getItemMaxLength("snmp", "trapserver02"); %> characters</span></td></tr>
<tr><td><label for="snmp_trapcomm02">Community 2:</label></td>
    <td><input type="password" id="snmp_trapcomm02" name="snmp_trapcomm02" maxlength="<% getItemMaxLength("snmp", "trapcomm02"); %>" size="20" autocomplete="new-password"> <span class="limit">up to <% getItemMaxLength("snmp", "trapcomm02"); %> characters; leave empty to keep the stored one</span></td></tr>
</table>
<p><input type="submit" value="Save"></p>
<p class="status" role="status"></p>
</form>
<script>
function SNMPVERSION() {}
function SNMPV3AAUTHSELECT() {}
bindSettingsForm(document.getElementById("snmp"));
</script>
</body></html>
