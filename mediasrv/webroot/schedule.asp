<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Schedules</title><link rel="icon" href="data:,">
<link rel="stylesheet" href="/style.css"></head>
<body>
<h2>Event alarm schedules</h2>
<p><label for="section">Schedule of:</label> <select id="section">
  <option value="disch">Digital inputs</option><option value="motionsch">Motion detection</option>
  <option value="videolosssch">Video loss</option><option value="sequentialsch">Sequential snapshots</option></select>
  <span class="note">Begin is the time of day (hh:mm, 00:00 to 23:59); Duration is the window's length (hh:mm, not 00:00).</span></p>
<iframe id="week" title="Weekly schedule" style="border:0;width:100%;height:340px"></iframe>
<p class="status" id="weekstatus" role="status"></p>
<h3>Active schedules of one day</h3>
<form id="show" target="map" action="/kivo-cgi/showschedule.cgi">
<label for="day">Day:</label> <select id="day" name="week">
  <option value="0">Sunday</option><option value="1">Monday</option><option value="2">Tuesday</option>
  <option value="3">Wednesday</option><option value="4">Thursday</option><option value="5">Friday</option>
  <option value="6">Saturday</option></select>
<label for="from">from</label> <input type="text" id="from" name="starttime" size="6" maxlength="5" value="00:00">
<label for="to">to</label> <input type="text" id="to" name="endtime" size="6" maxlength="5" value="00:59">
<span class="note">hh:mm</span> <input type="submit" value="Show">
</form>
<iframe name="map" title="Schedule map" style="border:0;width:100%;height:300px"></iframe>
<script>
var section = document.getElementById("section"), week = document.getElementById("week");
function showWeek() { week.src = "/kivo-cgi/getScheduleTime.cgi?EventType=" + section.value; }
section.addEventListener("change", showWeek);
// The week form saves through setParam.cgi, which returns to the form when the
// values were applied and answers with its error otherwise.
var weekStatus = document.getElementById("weekstatus"), weekSubmitted = false;
week.addEventListener("load", function () {
  var doc = week.contentDocument, form = doc && doc.forms.EventAlarmSch;
  if (weekSubmitted) {
    weekStatus.textContent = form ? "Saved" : "Not saved: " + (doc && doc.body ? doc.body.textContent.trim() : "");
    weekStatus.className = form ? "status good" : "status bad";
  }
  weekSubmitted = false;
  if (!form) return;
  var submit = week.contentWindow.HTMLFormElement.prototype.submit;
  form.submit = function () {
    weekSubmitted = true;
    weekStatus.textContent = "";
    weekStatus.className = "status";
    submit.call(form);
  };
});
section.addEventListener("change", function () { weekStatus.textContent = ""; });
showWeek();
</script>
</body></html>
