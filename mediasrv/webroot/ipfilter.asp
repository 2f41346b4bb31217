<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Accessible IP</title><link rel="icon" href="data:,">
<link rel="stylesheet" href="/style.css"><script src="/page.js"></script></head>
<body>
<h2>Accessible IP</h2>
<form id="ipfilter" name="ipfilter" method="post" action="/kivo-cgi/setparam.cgi">
<input type="hidden" name="returnpage" value="ipfilter.asp">
<table class="fields">
<tr><td><label for="ipfilter_enable">Accessible IP list:</label></td>
    <td><input type="checkbox" id="ipfilter_enable" name="ipfilter_enable"> only the addresses below may connect</td></tr>
<tr><td><label for="ipfilter_allowip01">Address 1:</label></td>
    <td><input type="text" id="ipfilter_allowip01" name="ipfilter_allowip01" maxlength="<% getItemMaxLength("ipfilter", "allowip01"); %>" size="16"> <span class="limit">an address such as 192.168.0.10; may be empty</span></td></tr>
<tr><td><label for="ipfilter_allowmask01">Netmask 1:</label></td>
    <td><input type="text" id="ipfilter_allowmask01" name="ipfilter_allowmask01" maxlength="<% getItemMaxLength("ipfilter", "allowmask01"); %>" size="16"> <span class="limit">a netmask such as 255.255.255.0; may be empty</span></td></tr>
<tr><td><label for="ipfilter_allowip02">Address 2:</label></td>
    <td><input type="text" id="ipfilter_allowip02" name="ipfilter_allowip02" maxlength="<% getItemMaxLength("ipfilter", "allowip02"); %>" size="16"> <span class="limit">an address such as 192.168.0.10; may be empty</span></td></tr>
<tr><td><label for="ipfilter_allowmask02">Netmask 2:</label></td>
    <td><input type="text" id="ipfilter_allowmask02" name="ipfilter_allowmask02" maxlength="<% getItemMaxLength("ipfilter", "allowmask02"); %>" size="16"> <span class="limit">a netmask such as 255.255.255.0; may be empty</span></td></tr>
<tr><td><label for="ipfilter_allowip03">Address 3:</label></td>
    <td><input type="text" id="ipfilter_allowip03" name="ipfilter_allowip03" maxlength="<% getItemMaxLength("ipfilter", "allowip03"); %>" size="16"> <span class="limit">an address such as 192.168.0.10; may be empty</span></td></tr>
<tr><td><label for="ipfilter_allowmask03">Netmask 3:</label></td>
    <td><input type="text" id="ipfilter_allowmask03" name="ipfilter_allowmask03" maxlength="<% getItemMaxLength("ipfilter", "allowmask03"); %>" size="16"> <span class="limit">a netmask such as 255.255.255.0; may be empty</span></td></tr>
<tr><td><label for="ipfilter_allowip04">Address 4:</label></td>
    <td><input type="text" id="ipfilter_allowip04" name="ipfilter_allowip04" maxlength="<% getItemMaxLength("ipfilter", "allowip04"); %>" size="16"> <span class="limit">an address such as 192.168.0.10; may be empty</span></td></tr>
<tr><td><label for="ipfilter_allowmask04">Netmask 4:</label></td>
    <td><input type="text" id="ipfilter_allowmask04" name="ipfilter_allowmask04" maxlength="<% getItemMaxLength("ipfilter", "allowmask04"); %>" size="16"> <span class="limit">a netmask such as 255.255.255.0; may be empty</span></td></tr>
<tr><td><label for="ipfilter_allowip05">Address 5:</label></td>
    <td><input type="text" id="ipfilter_allowip05" name="ipfilter_allowip05" maxlength="<% getItemMaxLength("ipfilter", "allowip05"); %>" size="16"> <span class="limit">an address such as 192.168.0.10; may be empty</span></td></tr>
<tr><td><label for="ipfilter_allowmask05">Netmask 5:</label></td>
    <td><input type="text" id="ipfilter_allowmask05" name="ipfilter_allowmask05" maxlength="<% getItemMaxLength("ipfilter", "allowmask05"); %>" size="16"> <span class="limit">a netmask such as 255.255.255.0; may be empty</span></td></tr>
<tr><td><label for="ipfilter_allowip06">Address 6:</label></td>
    <td><input type="text" id="ipfilter_allowip06" name="ipfilter_allowip06" maxlength="<% getItemMaxLength("ipfilter", "allowip06"); %>" size="16"> <span class="limit">an address such as 192.168.0.10; may be empty</span></td></tr>
<tr><td><label for="ipfilter_allowmask06">Netmask 6:</label></td>
    <td><input type="text" id="ipfilter_allowmask06" name="ipfilter_allowmask06" maxlength="<% getItemMaxLength("ipfilter", "allowmask06"); %>" size="16"> <span class="limit">a netmask such as 255.255.255.0; may be empty</span></td></tr>
<tr><td><label for="ipfilter_allowip07">Address 7:</label></td>
    <td><input type="text" id="ipfilter_allowip07" name="ipfilter_allowip07" maxlength="<% getItemMaxLength("ipfilter", "allowip07"); %>" size="16"> <span class="limit">an address such as 192.168.0.10; may be empty</span></td></tr>
<tr><td><label for="ipfilter_allowmask07">Netmask 7:</label></td>
    <td><input type="text" id="ipfilter_allowmask07" name="ipfilter_allowmask07" maxlength="<% getItemMaxLength("ipfilter", "allowmask07"); %>" size="16"> <span class="limit">a netmask such as 255.255.255.0; may be empty</span></td></tr>
<tr><td><label for="ipfilter_allowip08">Address 8:</label></td>
    <td><input type="text" id="ipfilter_allowip08" name="ipfilter_allowip08" maxlength="<% getItemMaxLength("ipfilter", "allowip08"); %>" size="16"> <span class="limit">an address such as 192.168.0.10; may be empty</span></td></tr>
<tr><td><label for="ipfilter_allowmask08">Netmask 8:</label></td>
    <td><input type="text" id="ipfilter_allowmask08" name="ipfilter_allowmask08" maxlength="<% getItemMaxLength("ipfilter", "allowmask08"); %>" size="16"> <span class="limit">a netmask such as 255.255.255.0; may be empty</span></td></tr>
<tr><td><label for="ipfilter_allowip09">Address 9:</label></td>
    <td><input type="text" id="ipfilter_allowip09" name="ipfilter_allowip09" maxlength="<% getItemMaxLength("ipfilter", "allowip09"); %>" size="16"> <span class="limit">an address such as 192.168.0.10; may be empty</span></td></tr>
<tr><td><label for="ipfilter_allowmask09">Netmask 9:</label></td>
    <td><input type="text" id="ipfilter_allowmask09" name="ipfilter_allowmask09" maxlength="<% getItemMaxLength("ipfilter", "allowmask09"); %>" size="16"> <span class="limit">a netmask such as 255.255.255.0; may be empty</span></td></tr>
<tr><td><label for="ipfilter_allowip10">Address 10:</label></td>
    <td><input type="text" id="ipfilter_allowip10" name="ipfilter_allowip10" maxlength="<% getItemMaxLength("ipfilter", "allowip10"); %>" size="16"> <span class="limit">an address such as 192.168.0.10; may be empty</span></td></tr>
<tr><td><label for="ipfilter_allowmask10">Netmask 10:</label></td>
    <td><input type="text" id="ipfilter_allowmask10" name="ipfilter_allowmask10" maxlength="<% getItemMaxLength("ipfilter", "allowmask10"); %>" size="16"> <span class="limit">a netmask such as 255.255.255.0; may be empty</span></td></tr>
</table>
<p class="note">Take care: with the list on, a computer outside it can no longer open these pages.</p>
<p><input type="submit" value="Save"></p>
<p class="status" role="status"></p>
</form>
<script>
bindSettingsForm(document.getElementById("ipfilter"));
</script>
</body></html>
