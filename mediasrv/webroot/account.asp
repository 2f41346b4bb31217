<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Users</title><link rel="icon" href="data:,">
<link rel="stylesheet" href="/style.css"><script src="/page.js"></script></head>
<body>
<h2>Users</h2>
<form id="users" method="post" action="/kivo-cgi/setparam.cgi">
<input type="hidden" name="returnpage" value="account.asp">
<h3>Administrator</h3>
<table class="fields">
<tr><td><label for="name01">User name:</label></td>
    <td><input type="text" id="name01" name="security_username01" size="20" readonly></td></tr>
<tr><td><label for="pass01">New password:</label></td>
    <td><input type="password" id="pass01" name="security_userpass01" maxlength="<% getItemMaxLength("security", "userpass01"); %>" size="20" autocomplete="new-password">
    <span class="limit">8 to <% getItemMaxLength("security", "userpass01"); %> characters: letters, digits and <code> !^_-~`|</code></span></td></tr>
<tr><td><label for="again01">New password again:</label></td>
    <td><input type="password" id="again01" name="pass01again" maxlength="<% getItemMaxLength("security", "userpass01"); %>" size="20" autocomplete="new-password"></td></tr>
<tr><td><label for="nopass01">No password:</label></td>
    <td><input type="checkbox" id="nopass01" name="nopass01">
    <span class="limit">removes the administrator's password</span></td></tr>
</table>
<p class="note">Password fields start empty: leave one empty to keep the password. While the administrator has a
password, every page and every stream asks for a login; without one, they are open to anyone who reaches the device.
After the administrator's password changes, the pages start again and the browser asks for the new login.</p>

<h3>Further users</h3>
<p class="note">User names: up to <span id="namemax"><% getItemMaxLength("security", "username02"); %></span> letters and digits.
Passwords: up to <span id="passmax"><% getItemMaxLength("security", "userpass02"); %></span> characters.</p>
<table class="list" id="others">
<tr><th>No.</th><th>User name</th><th>New password</th><th>Configuration</th><th>Camera control</th>
<th>Talk</th><th>Relay 1</th><th>Relay 2</th></tr>
</table>
<p><input type="submit" value="Save"></p>
<p class="status" role="status"></p>
</form>
<script>
var rights = ["conf", "camctrl", "talk", "do1", "do2"];
var table = document.getElementById("others");

function cell(row, child) {
  var td = row.insertCell();
  if (child) td.appendChild(child);
  return td;
}
function input(type, name, id) {
  var el = document.createElement("input");
  el.type = type;
  el.name = name;
  if (id) el.id = id;
  return el;
}
function attrText(nn) {
  return rights.filter(function (r) {
    return document.getElementById("attr" + nn + "-" + r).checked;
  }).join("|");
}

function addUserRow(n) {
  var nn = String(n).padStart(2, "0");
  var row = table.insertRow();
  cell(row).textContent = String(n - 1);
  var userName = input("text", "security_username" + nn, "name" + nn);
  userName.maxLength = Number(document.getElementById("namemax").textContent);
  userName.autocomplete = "off";
  userName.setAttribute("aria-label", "User " + (n - 1) + " name");
  cell(row, userName);
  var pass = input("password", "security_userpass" + nn, "pass" + nn);
  pass.maxLength = Number(document.getElementById("passmax").textContent);
  pass.autocomplete = "new-password";
  pass.setAttribute("aria-label", "User " + (n - 1) + " password");
  cell(row, pass);
  var attr = input("hidden", "security_userattr" + nn, "attr" + nn);
  attr.setAttribute("aria-label", "User " + (n - 1) + " rights");
  row.cells[1].appendChild(attr);
  rights.forEach(function (r) {
    var box = input("checkbox", "attr" + nn + "-" + r, "attr" + nn + "-" + r);
    box.addEventListener("change", function () { attr.value = attrText(nn); });
    cell(row, box);
  });
}
for (var n = 2; n <= 11; ++n) addUserRow(n);

var form = document.getElementById("users");
bindSettingsForm(form, {
  afterLoad: function (values) {
    for (var n = 2; n <= 11; ++n) {
      var nn = String(n).padStart(2, "0");
      var granted = (values["security_userattr" + nn] || "").split("|");
      rights.forEach(function (r) {
        document.getElementById("attr" + nn + "-" + r).checked = granted.indexOf(r) >= 0;
      });
    }
    form.elements.pass01again.value = "";
    form.elements.nopass01.checked = false;
  },
  beforeSave: function (changes) {
    if (form.elements.security_userpass01.value != form.elements.pass01again.value)
      return "The two administrator passwords differ.";
    if (form.elements.nopass01.checked) {
      if (changes.security_userpass01)
        return "Either type a new administrator password or tick \"No password\".";
      if (!confirm("Remove the administrator's password? Every page and stream is then open to anyone."))
        return "Not saved: the password stays.";
      changes.security_userpass01 = "";  // an empty value removes it; an empty field keeps it
    }
    return null;
  },
  // The browser's login is for the old password: the pages start again, and
  // ask for the new login when there is one.
  leavesAfter: function (changes) {
    if (!("security_userpass01" in changes)) return false;
    top.location.reload();
    return true;
  }
});
</script>
</body></html>
