// Shared by the pages: store values are read with getparam.cgi and changed with
// setparam.cgi. The device checks every value; a refused value comes back as
// "Error=<name>,<code>,<text>" and is shown beside its field.

// Forms are addressed by origin: a page opened with credentials in its
// address cannot fetch relative URLs.
var deviceForms = location.origin + "/kivo-cgi/";

// Reads store values: resolves to a name -> value map ("Not Exist" when unknown).
function getValues(names) {
  return fetch(deviceForms + "getparam.cgi?" + names.map(encodeURIComponent).join("&"), {cache: "no-store"})
    .then(function (reply) { return reply.ok ? reply.text() : ""; })
    .then(function (text) {
      var values = {};
      text.split("\n").forEach(function (line) {
        var eq = line.indexOf("=");
        if (eq > 0) values[line.substring(0, eq)] = line.substring(eq + 1);
      });
      return values;
    });
}

function setText(id, text) { document.getElementById(id).textContent = text; }

// Texts for the refusals the store gives no text of its own.
var refusalTexts = {
  "-16": "Contains a character that is not allowed",
  "-17": "The multicast video and audio ports must be at least 2 apart",
  "busy": "The device is busy; please try again"
};

// Stores the values of a name -> value map in one transaction. Resolves to
// null when they were applied, else to {name, text}.
function setValues(values) {
  var body = new URLSearchParams();
  Object.keys(values).forEach(function (name) { body.append(name, values[name]); });
  return fetch(deviceForms + "setparam.cgi", {method: "POST", body: body, cache: "no-store"})
    .then(function (reply) {
      if (!reply.ok) return {name: "", text: "The device answered " + reply.status};
      return reply.text().then(function (text) {
        var m = /^Error=([^,]*),([^,]*),(.*)$/m.exec(text);
        if (!m) return null;
        var shown = decodeEntities(m[3]) || refusalTexts[m[2]] || "Refused (error " + m[2] + ")";
        return {name: m[1], text: shown};
      });
    })
    .catch(function () { return {name: "", text: "No answer from the device"}; });
}

function decodeEntities(text) {
  var area = document.createElement("textarea");
  area.innerHTML = text;
  return area.value;
}

// The fields of a form that name store values ("section_key"); helper fields
// of a page have names without '_' or match the page's helpers pattern.
function storeFields(form, helpers) {
  return Array.prototype.filter.call(form.elements, function (el) {
    return el.name && el.name.indexOf("_") > 0 && el.type != "submit" && el.type != "button" &&
           !(helpers && helpers.test(el.name));
  });
}

// Helper check boxes that stand for a hidden store field: links maps the
// store name to its boxes, whose values add up when ticked (a mask of event
// servers, or "1" for a single box). Puts the values that differ from the
// loaded ones into changes.
function helperChanges(form, links, changes, loaded) {
  Object.keys(links).forEach(function (name) {
    var sum = 0;
    links[name].forEach(function (box) {
      var el = form.elements[box];
      if (el && el.checked) sum += Number(el.value || 1);
    });
    if (String(sum) !== loaded[name]) changes[name] = String(sum);
    else delete changes[name];
  });
}

function fieldValue(el) {
  if (el.type == "checkbox") return el.checked ? "1" : "0";
  return el.value;
}

function showValue(el, value) {
  if (el.type == "checkbox") {
    el.checked = value == "1";
  } else if (el.type == "radio") {
    el.checked = el.value == value;
  } else if (el.type != "password") {
    // A stored value the list does not offer is shown as it is, so that saving
    // other fields leaves it alone.
    if (el.tagName == "SELECT" && !Array.prototype.some.call(el.options, function (o) { return o.value == value; })) {
      var extra = document.createElement("option");
      extra.value = extra.textContent = value;
      el.appendChild(extra);
    }
    el.value = value;
  }
}

// Binds a settings form: fills it from the device, and on submit stores the
// changed fields (a password only when typed) and reads everything back.
// hooks.afterLoad(values) and hooks.beforeSave(changes) adjust special fields
// (beforeSave may return a text to refuse the save with); hooks.leavesAfter(changes)
// runs once they are applied and returns true when the page moves elsewhere;
// hooks.notEchoed names values the device does not keep as sent; hooks.helpers
// is a pattern of the names of helper fields that are not store values.
function bindSettingsForm(form, hooks) {
  hooks = hooks || {};
  var status = form.querySelector(".status");
  var loaded = {};

  function say(text, cls) {
    status.textContent = text;
    status.className = "status " + (cls || "");
  }
  function clearMarks() {
    form.querySelectorAll(".fielderror").forEach(function (n) { n.remove(); });
    form.querySelectorAll(".invalid").forEach(function (n) { n.classList.remove("invalid"); });
  }
  function mark(name, text) {
    var el = form.elements[name];
    if (el && el.length && !el.type) el = el[0];
    if (!el) return false;
    el.classList.add("invalid");
    var note = document.createElement("span");
    note.className = "fielderror";
    note.textContent = text;
    el.parentNode.appendChild(note);
    return true;
  }
  function load() {
    var names = [];
    storeFields(form, hooks.helpers).forEach(function (el) {
      if (el.type != "password" && names.indexOf(el.name) < 0) names.push(el.name);
    });
    return getValues(names).then(function (values) {
      loaded = values;
      storeFields(form, hooks.helpers).forEach(function (el) {
        if (el.name in values) showValue(el, values[el.name]);
        if (el.type == "password") el.value = "";
      });
      if (hooks.afterLoad) hooks.afterLoad(values);
      form.dataset.loaded = "1";
    });
  }

  form.addEventListener("submit", function (event) {
    event.preventDefault();
    clearMarks();
    var changes = {};
    storeFields(form, hooks.helpers).forEach(function (el) {
      if (el.type == "radio" && !el.checked) return;
      var value = fieldValue(el);
      if (el.type == "password") {
        if (value !== "") changes[el.name] = value;
      } else if (value !== loaded[el.name]) {
        changes[el.name] = value;
      }
    });
    if (hooks.beforeSave) {
      var refusal = hooks.beforeSave(changes, loaded);
      if (refusal) { say(refusal, "bad"); return; }
    }
    if (Object.keys(changes).length == 0) { say("Nothing changed."); return; }
    say("Saving...");
    setValues(changes).then(function (refused) {
      if (refused) {
        var label = refused.name ? labelOf(form, refused.name) + ": " : "";
        if (refused.name) mark(refused.name, refused.text);
        say("Not saved. " + label + refused.text, "bad");
        return;
      }
      if (hooks.leavesAfter && hooks.leavesAfter(changes)) return;
      return load().then(function () {
        // Values a user may not change are passed over by the device.
        var kept = Object.keys(changes).filter(function (name) {
          var el = form.elements[name];
          var isPassword = el && el.type == "password";
          return !isPassword && (hooks.notEchoed || []).indexOf(name) < 0 && name in loaded &&
                 loaded[name] !== String(changes[name]).trim();
        });
        if (kept.length) say("Saved, but the device kept its value of: " + kept.map(function (n) {
          return labelOf(form, n);
        }).join(", ") + ".", "bad");
        else say("Saved.", "good");
      });
    }).catch(function () { say("Saved; the settings cannot be read back.", "bad"); });
  });
  return load().catch(function () { say("Cannot read the settings.", "bad"); });
}

// The text of the label of a field, or its name.
function labelOf(form, name) {
  var el = form.elements[name];
  if (el && el.length && !el.type) el = el[0];
  if (el && el.id) {
    var label = form.querySelector('label[for="' + el.id + '"]');
    if (label) return label.textContent.replace(/:\s*$/, "");
  }
  return (el && el.getAttribute && el.getAttribute("aria-label")) || name;
}

// Says on an alarm page when its weekly schedule keeps the alarm off: the
// schedule is not "active all the time" and has no day ticked.
function showScheduleNote(section, id) {
  var days = ["sun", "mon", "tue", "wen", "thu", "fri", "sat"];
  var names = [section + "_all"].concat(days.map(function (d) { return section + "_" + d + "enable"; }));
  getValues(names).then(function (values) {
    var off = values[section + "_all"] != "1" &&
      days.every(function (d) { return values[section + "_" + d + "enable"] != "1"; });
    setText(id, off ? "Off by its schedule: no day is ticked on the Schedule page, so this alarm never fires." +
      " Tick days there or choose \"active all the time\"." : "");
  });
}
