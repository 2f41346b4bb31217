#!/usr/bin/python3
"""Drives the device's web pages in headless Chromium as a person would: the
administrator opens every page of the web root, makes the changes of the
change table through the pages and reads them back after a reload, and sees a
refused value shown with the device's error text, sees the video status, the
network values in use and every picture of the web root, and is told when a
schedule keeps an alarm off and when a schedule was saved; a talk-only and a
camera-control-only user open exactly the pages their rights allow. Every page
must load without a console error.

Usage: webui_browser.py PORT ADMIN_PASSWORD CHANGES_TSV WEBROOT TALK_USER:PASS CAM_USER:PASS
Exit status 0 when every check passed; the failures go to stderr.
"""
import os
import shutil
import struct
import sys
import tempfile
import time

from selenium import webdriver
from selenium.common.exceptions import TimeoutException, WebDriverException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select, WebDriverWait

WAIT_S = 15            # longest wait for one page or one save
PAGE_LOAD_S = 60     # a guard against a hung page: a starved sanitizer build once took over 20 s

# A page is ready once every settings form on it shows what it read from the device.
FORMS_READY = ("return document.readyState == 'complete' && Array.prototype.every.call(document.forms,"
               " function (f) { return !f.querySelector('.status') || f.dataset.loaded == '1'; })")
LOADED = "return document.readyState == 'complete'"

# Every page of the web root: the right it needs ("any" known user, "conf",
# "camctrl") and a script that is true once the page shows what it read.
PAGES = [
    ("/mainleft.asp", "any", "return document.querySelectorAll('#tree a').length > 20"),
    ("/mainviewer.asp", "any", "return document.getElementById('do1').textContent != '-' &&"
                               " document.getElementById('unicast').textContent != ''"),
    ("/basic_info.asp", "any", "return document.getElementById('model').textContent != ''"),
    ("/overview.html", "conf", "return document.getElementById('hostname').textContent != ''"),
    ("/name.html", "any", "return document.getElementById('name').textContent.trim() != ''"),
    ("/led.asp", "any", "return document.querySelectorAll('#leds span').length == 7"),
    ("/topplan.html", "any", LOADED),
    ("/topplan1.html", "any", LOADED),
    ("/ret.html", "any", LOADED),
    ("/rebootwait.html", "any", LOADED),
    ("/system_general.asp", "conf", FORMS_READY),
    ("/account.asp", "conf", FORMS_READY),
    ("/systemlog.asp", "conf", "return document.getElementById('log').textContent != ''"),
    ("/restorefactory.asp", "conf", "return !!document.getElementById('factory')"),
    ("/reboot.asp", "conf", "return !!document.getElementById('restart')"),
    ("/network_general.asp", "conf", FORMS_READY),
    ("/mail.asp", "conf", FORMS_READY),
    ("/ftp.asp", "conf", FORMS_READY),
    ("/ddns.asp", "conf", FORMS_READY),
    ("/upnp.asp", "conf", FORMS_READY),
    ("/multicast.asp", "conf", FORMS_READY),
    ("/ipfilter.asp", "conf", FORMS_READY),
    ("/snmp.asp", "conf", FORMS_READY),
    ("/tos.asp", "conf", FORMS_READY),
    ("/eventhttp.asp", "conf", FORMS_READY),
    ("/imageset_kv.asp", "conf", FORMS_READY),
    ("/cammod.asp", "conf", FORMS_READY),
    ("/video_performance2.asp", "conf", FORMS_READY),
    ("/audio_kv.asp", "conf", FORMS_READY),
    ("/system_alarm.asp", "conf", FORMS_READY),
    ("/eventalarm_basic.asp", "conf", FORMS_READY),
    ("/motiondetect.asp", "conf", FORMS_READY),
    ("/digitalinput.asp", "conf", FORMS_READY),
    ("/videoloss.asp", "conf", FORMS_READY),
    ("/sequential.asp", "conf", FORMS_READY),
    ("/diagnosis.asp", "conf", "return document.getElementById('networktype') != null"),
    ("/systempara.asp", "conf", "return document.querySelector('pre.log').textContent.indexOf('[system]') >= 0"),
    ("/upgradefirm.asp", "conf", LOADED),
    ("/ptzctrl.asp", "conf", FORMS_READY),
    ("/setuppreset.asp", "conf", LOADED),
    ("/schedule.asp", "conf", LOADED),
    ("/ptzpanel.html", "camctrl", LOADED),
    ("/ptzpanel_main.asp", "camctrl", LOADED),
]
READY = {path: ready for path, _, ready in PAGES}

failures = []


def fail(text):
    failures.append(text)
    print("FAIL: " + text, file=sys.stderr)


def start_browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--disable-dev-shm-usage", "--user-data-dir=" + profile):
        options.add_argument(flag)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    service = Service(executable_path="/usr/bin/chromedriver")
    driver = webdriver.Chrome(service=service, options=options)
    driver.set_page_load_timeout(PAGE_LOAD_S)
    driver.set_script_timeout(WAIT_S)
    return driver


def console_errors(driver):
    return [e["message"] for e in driver.get_log("browser") if e.get("level") == "SEVERE"]


def wait_for(driver, script, what):
    try:
        WebDriverWait(driver, WAIT_S).until(lambda d: d.execute_script(script))
        return True
    except TimeoutException:
        fail("timed out waiting for " + what)
        return False


def status_after_save(driver, form_id):
    """Submits the form and returns the status text once the save has ended."""
    driver.find_element(By.CSS_SELECTOR, "#%s input[type=submit]" % form_id).click()
    script = ("var s = document.querySelector('#%s .status');"
              "return s.className.indexOf('good') >= 0 || s.className.indexOf('bad') >= 0 ? s.textContent : null;"
              % form_id)
    try:
        return WebDriverWait(driver, WAIT_S).until(lambda d: d.execute_script(script))
    except TimeoutException:
        fail("no result of saving form " + form_id)
        return ""


def open_page(driver, base, path, ready):
    driver.get(base + path)
    return wait_for(driver, ready, path + " to show its values")


def check_pages_load_cleanly(driver, base, webroot):
    listed = set(path for path, _, _ in PAGES)
    for name in sorted(os.listdir(webroot)):
        if name.endswith((".asp", ".html", ".htm")) and "/" + name not in listed:
            fail("the page /%s of the web root is not in the page table" % name)
    for path, _, ready in PAGES:
        open_page(driver, base, path, ready)
        for message in console_errors(driver):
            fail("console error on %s: %s" % (path, message))


def check_frameset(driver, base):
    driver.get(base + "/")
    try:
        WebDriverWait(driver, WAIT_S).until(lambda d: d.find_elements(By.NAME, "main"))
        driver.switch_to.frame("main")
        WebDriverWait(driver, WAIT_S).until(lambda d: d.find_elements(By.NAME, "mid"))
        driver.switch_to.frame("name")
        WebDriverWait(driver, WAIT_S).until(
            lambda d: d.find_element(By.ID, "name").text.strip() not in ("", "Not Exist"))
        driver.switch_to.parent_frame()
        driver.switch_to.frame("mid")
        WebDriverWait(driver, WAIT_S).until(
            lambda d: d.find_element(By.ID, "do1").text not in ("", "-"))
    except (TimeoutException, WebDriverException) as e:
        fail("the start page's frames did not load: %s" % e.__class__.__name__)
    finally:
        driver.switch_to.default_content()
    for message in console_errors(driver):
        fail("console error on the start page: " + message)


def check_video_status(driver, base):
    """While the simulated camera streams, the status badge shows video."""
    open_page(driver, base, "/led.asp", READY["/led.asp"])
    wait_for(driver, "var v = Array.prototype.filter.call(document.querySelectorAll('#leds span'),"
                     " function (s) { return s.textContent == 'VIDEO'; });"
                     " return v.length == 1 && v[0].className == 'led on';", "the video badge to light")


def check_io_labels(driver, base):
    """The live page shows the inputs and relays as the board reports them: the
    test device's input 1 reads high and an alarm closed relay 1, whose switch
    setting still says open."""
    open_page(driver, base, "/mainviewer.asp", READY["/mainviewer.asp"])
    shown = dict((i, driver.find_element(By.ID, i).text) for i in ("di1", "di2", "do1", "do2"))
    if shown != {"di1": "high", "di2": "low", "do1": "closed", "do2": "open"}:
        fail("the live page shows the inputs and relays as %s" % shown)


def check_network_values(driver, base):
    """The Network page names the address in use; the test namespace has only
    the loopback interface and no default route."""
    open_page(driver, base, "/network_general.asp", FORMS_READY)
    note = driver.find_element(By.XPATH, "//p[starts-with(normalize-space(.), 'Now in use:')]").text
    if "address 127.0.0.1, netmask 255.0.0.0, gateway 0.0.0.0." not in note:
        fail("the Network page says %r" % note.split("\n")[0])


def gif_frames_complete(data):
    """True when every frame's LZW data of a GIF yields all its pixels: Chromium
    draws a cut-short frame in part and reports no error to the page."""
    if data[:6] not in (b"GIF87a", b"GIF89a"):
        return False
    pos = 13 + (3 * (2 << (data[10] & 7)) if data[10] & 0x80 else 0)
    while pos < len(data):
        kind = data[pos]
        if kind == 0x3B:
            return True
        if kind == 0x21:  # extension: label, then sub-blocks
            pos += 2
            while data[pos]:
                pos += 1 + data[pos]
            pos += 1
            continue
        if kind != 0x2C:
            return False
        width, height, flags = struct.unpack("<HHB", data[pos + 5:pos + 10])
        pos += 10 + (3 * (2 << (flags & 7)) if flags & 0x80 else 0)
        minimum = data[pos]
        pos += 1
        stream = bytearray()
        while data[pos]:
            stream += data[pos + 1:pos + 1 + data[pos]]
            pos += 1 + data[pos]
        pos += 1
        if lzw_pixel_count(bytes(stream), minimum) != width * height:
            return False
    return False


def lzw_pixel_count(stream, minimum):
    """The number of pixels a GIF LZW stream decodes to; -1 when it is broken."""
    clear, end = 1 << minimum, (1 << minimum) + 1
    lengths, width, previous, pixels, bit = [1] * (clear + 2), minimum + 1, None, 0, 0
    while bit + width <= len(stream) * 8:
        code = 0
        for k in range(width):
            code |= ((stream[(bit + k) >> 3] >> ((bit + k) & 7)) & 1) << k
        bit += width
        if code == clear:
            lengths, width, previous = [1] * (clear + 2), minimum + 1, None
            continue
        if code == end:
            return pixels
        if code < len(lengths):
            length = lengths[code]
        elif code == len(lengths) and previous is not None:
            length = lengths[previous] + 1
        else:
            return -1
        pixels += length
        if previous is not None and len(lengths) < 4096:
            lengths.append(lengths[previous] + 1)
            if len(lengths) == 1 << width and width < 12:
                width += 1
        previous = code
    return -1


def check_pictures_decode(driver, base, webroot):
    load = ("var done = arguments[arguments.length - 1], image = new Image();"
            "image.onerror = function () { done(false); };"
            "image.onload = function () {"
            "  image.decode().then(function () {"
            "    var c = document.createElement('canvas'), g = c.getContext('2d');"
            "    c.width = image.naturalWidth; c.height = image.naturalHeight; g.drawImage(image, 0, 0);"
            "    var p = g.getImageData(0, 0, c.width, c.height).data;"
            "    for (var i = 3; i < p.length; i += 4) if (p[i] != 0) return done(true);"
            "    done(false);"
            "  }, function () { done(false); });"
            "};"
            "image.src = arguments[0];")
    pictures = 0
    for folder, _, names in os.walk(webroot):
        for name in sorted(names):
            if not name.lower().endswith((".gif", ".png", ".jpg", ".jpeg", ".ico")):
                continue
            path = "/" + os.path.relpath(os.path.join(folder, name), webroot)
            pictures += 1
            if not driver.execute_async_script(load, base + path):
                fail("the picture %s does not decode" % path)
            with open(os.path.join(folder, name), "rb") as f:
                if name.lower().endswith(".gif") and not gif_frames_complete(f.read()):
                    fail("the picture %s is cut short" % path)
    if pictures == 0:
        fail("no picture found in the web root")
    console_errors(driver)


def check_schedule_alarm_note_and_save(driver, base):
    """The default schedules tick no day: the alarm pages say so, and saving
    a week on the Schedule page says "Saved"."""
    for page in ("/digitalinput.asp", "/motiondetect.asp", "/videoloss.asp"):
        open_page(driver, base, page, FORMS_READY)
        wait_for(driver, "return document.getElementById('schedulenote').textContent"
                         ".indexOf('Off by its schedule') == 0", "the schedule note on " + page)
    open_page(driver, base, "/schedule.asp", "return !!(document.getElementById('week').contentDocument || {}).forms"
                                             " && !!document.getElementById('week').contentDocument.forms.EventAlarmSch")
    driver.switch_to.frame("week")
    driver.find_element(By.CSS_SELECTOR, "img[src*='save.gif']").click()
    driver.switch_to.default_content()
    wait_for(driver, "return document.getElementById('weekstatus').textContent == 'Saved'",
             "the Schedule page to say Saved")


def read_changes(path):
    """The change table: rows of (page, field, value, section, key, saved)."""
    rows = []
    with open(path, encoding="utf-8") as table:
        for line in table:
            if line.strip() and not line.startswith("#"):
                rows.append(line.rstrip("\n").split("\t"))
    return rows


def set_field(driver, name, value):
    fields = driver.find_elements(By.NAME, name)
    if not fields:
        fail("no field %s" % name)
        return None
    field = fields[0]
    kind = field.get_attribute("type")
    if kind == "radio":
        field = next((f for f in fields if f.get_attribute("value") == value), None)
        if field is None:
            fail("no choice %s of %s" % (value, name))
            return None
        driver.execute_script("arguments[0].click()", field)
    elif kind == "checkbox":
        if field.is_selected() != (value == "1"):
            driver.execute_script("arguments[0].click()", field)
    elif field.tag_name == "select":
        Select(field).select_by_value(value)
    else:
        field.clear()
        field.send_keys(value)
    return field


def shown_value(driver, name, value):
    fields = driver.find_elements(By.NAME, name)
    field = fields[0]
    kind = field.get_attribute("type")
    if kind == "radio":
        return next((f.get_attribute("value") for f in fields if f.is_selected()), None)
    if kind == "checkbox":
        return "1" if field.is_selected() else "0"
    if kind == "password":
        return None  # never shown again
    return field.get_attribute("value")


def check_changes(driver, base, rows):
    pages = []
    for row in rows:
        if row[0] not in pages:
            pages.append(row[0])
    for page in pages:
        mine = [r for r in rows if r[0] == page]
        ready = READY.get(page, FORMS_READY)
        if not open_page(driver, base, page, ready):
            continue
        form_id = None
        for _, name, value, _, _, _ in mine:
            field = set_field(driver, name, value)
            if field is not None:
                form_id = field.find_element(By.XPATH, "./ancestor::form").get_attribute("id")
        if form_id is None:
            continue
        status = status_after_save(driver, form_id)
        if status != "Saved.":
            fail("saving %s: %s" % (page, status))
        open_page(driver, base, page, ready)
        for _, name, value, _, _, _ in mine:
            shown = shown_value(driver, name, value)
            if shown is not None and shown != value:
                fail("%s on %s shows %r after a reload, not %r" % (name, page, shown, value))


def check_refusal_is_shown(driver, base):
    open_page(driver, base, "/network_general.asp", FORMS_READY)
    field = driver.find_element(By.ID, "ip")
    before = field.get_attribute("value")
    field.clear()
    field.send_keys("300.1.2.3")
    status = status_after_save(driver, "network")
    if "Invalid IP...." not in status:
        fail("a refused address gives the status %r" % status)
    notes = driver.find_elements(By.CSS_SELECTOR, "#network .fielderror")
    if not notes or notes[0].text != "Invalid IP....":
        fail("the refused field carries no error text")
    if "invalid" not in field.get_attribute("class"):
        fail("the refused field is not marked")
    open_page(driver, base, "/network_general.asp", FORMS_READY)
    if driver.find_element(By.ID, "ip").get_attribute("value") != before:
        fail("a refused address was stored")


def browse(port, user, password, checks):
    """Logs in to the device in a fresh browser and runs checks(driver, base);
    no page may log a console error. The exit status: 0 when nothing failed."""
    base = "http://127.0.0.1:%s" % port
    profile = tempfile.mkdtemp(prefix="webui-chromium-")
    os.environ["HOME"] = profile
    driver = None
    try:
        driver = start_browser(profile)
        # The browser's login: credentials in the address of a protected form.
        # The browser keeps them for the device's realm and answers the pages'
        # challenges with them, as after a person typed them into its prompt.
        driver.get("http://%s:%s@127.0.0.1:%s/kivo-cgi/getparam.cgi?system_hostname" % (user, password, port))
        for message in console_errors(driver):
            fail("console error at login: " + message)
        checks(driver, base)
        for message in console_errors(driver):
            fail("console error: " + message)
    except WebDriverException as e:
        fail("browser: %s %s" % (e.__class__.__name__, e.msg))
    finally:
        if driver is not None:
            driver.quit()
        shutil.rmtree(profile, ignore_errors=True)
    return 1 if failures else 0


def check_rights(driver, base, rights):
    """A user with these rights opens exactly the pages they allow, and the
    menu offers nothing else."""
    fetch = ("var done = arguments[arguments.length - 1];"
             "fetch(arguments[0], {cache: 'no-store'}).then(function (r) { done(r.status); })"
             ".catch(function () { done(0); });")
    driver.get(base + "/mainleft.asp")
    for path, need, _ in PAGES:
        expected = 200 if need == "any" or need in rights else 404
        status = driver.execute_async_script(fetch, base + path)
        if status != expected:
            fail("%s with rights %s: status %s, not %s" % (path, "|".join(rights), status, expected))
    console_errors(driver)  # the refused pages' 404s are expected here
    open_page(driver, base, "/mainleft.asp", LOADED)
    if driver.find_elements(By.ID, "tree"):
        fail("a further user gets the configuration tree")
    text = driver.find_element(By.TAG_NAME, "body").text
    if ("Show PTZ Control Panel" in text) != ("camctrl" in rights):
        fail("the PTZ panel link with rights %s" % "|".join(rights))
    if ("System Configuration" in text) != ("conf" in rights):
        fail("the configuration link with rights %s" % "|".join(rights))
    for link in driver.find_elements(By.CSS_SELECTOR, "nav a"):
        if link.is_displayed():
            status = driver.execute_async_script(fetch, link.get_attribute("href"))
            if status != 200:
                fail("the menu offers %s, which answers %s" % (link.get_attribute("href"), status))


def main():
    if len(sys.argv) != 7:
        print(__doc__, file=sys.stderr)
        return 2
    port, admin_password, changes, webroot, talker, camera = sys.argv[1:]
    rows = read_changes(changes)

    def administrator(driver, base):
        check_frameset(driver, base)
        check_pages_load_cleanly(driver, base, webroot)
        check_video_status(driver, base)
        check_io_labels(driver, base)
        check_network_values(driver, base)
        check_pictures_decode(driver, base, webroot)
        check_schedule_alarm_note_and_save(driver, base)
        check_changes(driver, base, rows)
        check_refusal_is_shown(driver, base)

    browse(port, "admin", admin_password, administrator)
    browse(port, *talker.split(":", 1), lambda d, b: check_rights(d, b, ["talk"]))
    browse(port, *camera.split(":", 1), lambda d, b: check_rights(d, b, ["camctrl"]))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
