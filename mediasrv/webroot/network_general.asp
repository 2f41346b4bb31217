<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Network</title><link rel="icon" href="data:,">
<link rel="stylesheet" href="/style.css"><script src="/page.js"></script></head>
<body>
<h2>Network</h2>
<form id="network" method="post" action="/kivo-cgi/setparam.cgi">
<input type="hidden" name="returnpage" value="network_general.asp">
<table class="fields">
<tr><td>Address:</td><td><% getNetworkMethod(); %></td></tr>
<tr><td><label for="ip">IP address:</label></td>
    <td><input type="text" id="ip" name="network_ipaddress" maxlength="<% getItemMaxLength("network", "ipaddress"); %>" size="16"> <span class="limit">such as 192.168.0.10</span></td></tr>
<tr><td><label for="subnet">Subnet mask:</label></td>
    <td><input type="text" id="subnet" name="network_subnet" maxlength="<% getItemMaxLength("network", "subnet"); %>" size="16"> <span class="limit">such as 255.255.255.0</span></td></tr>
<tr><td><label for="router">Default gateway:</label></td>
    <td><input type="text" id="router" name="network_router" maxlength="<% getItemMaxLength("network", "router"); %>" size="16"> <span class="limit">such as 192.168.0.10; may be empty</span></td></tr>
<tr><td><label for="dns1">DNS server 1:</label></td>
    <td><input type="text" id="dns1" name="network_dns01" maxlength="<% getItemMaxLength("network", "dns01"); %>" size="16"> <span class="limit">such as 192.168.0.10; may be empty</span></td></tr>
<tr><td><label for="dns2">DNS server 2:</label></td>
    <td><input type="text" id="dns2" name="network_dns02" maxlength="<% getItemMaxLength("network", "dns02"); %>" size="16"> <span class="limit">such as 192.168.0.10; may be empty</span></td></tr>
<tr><td><label for="httpport">Web (HTTP) port:</label></td>
    <td><input type="text" id="httpport" name="http_httpport" maxlength="5" size="6"> <span class="limit">1 to 65535</span></td></tr>
<tr><td><label for="rtspport">RTSP port:</label></td>
    <td><input type="text" id="rtspport" name="rtsp_rtspport" maxlength="5" size="6"> <span class="limit">1 to 65535</span></td></tr>
</table>
<p class="note">Now in use: address <% getIPAddress(); %>, netmask <% getNetmask(); %>, gateway <% getGateway(); %>.
With DHCP the device takes its address, gateway and DNS servers from the network;
the fixed values are used with a fixed address only. After a new web port the pages move to it.</p>
<p><input type="submit" value="Save"></p>
<p class="status" role="status"></p>
</form>
<script>
var form = document.getElementById("network");
bindSettingsForm(form, {
  leavesAfter: function (changes) {
    if (!changes.http_httpport) return false;
    top.location.href = location.protocol + "//" + location.hostname + ":" + changes.http_httpport.trim() + "/";
    return true;
  }
});
</script>
</body></html>
