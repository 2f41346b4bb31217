// Reads store values through getparam.cgi: calls back with a name -> value map.
function getParams(names, done) {
  var req = new XMLHttpRequest();
  req.open("GET", "/kivo-cgi/getparam.cgi?" + names.join("&"), true);
  req.onload = function () {
    var values = {};
    req.responseText.split("\n").forEach(function (line) {
      var eq = line.indexOf("=");
      if (eq > 0) values[line.substring(0, eq)] = line.substring(eq + 1);
    });
    done(values);
  };
  req.send();
}
function setText(id, text) { document.getElementById(id).textContent = text; }
