#!/usr/bin/python3
"""Drives the device's web pages in headless Chromium as a person would: logs
in, opens every page, changes the host name and a video setting, checks that
a value the device refuses is shown with the device's error text, and reads
the changes back after a reload. Every page must load without a console error.

Usage: webui_browser.py PORT USER PASSWORD
Exit status 0 when every check passed; the failures go to stderr.
"""
import os
import shutil
import sys
import tempfile
import time

from selenium import webdriver
from selenium.common.exceptions import TimeoutException, WebDriverException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select, WebDriverWait

WAIT_S = 15            # longest wait for one page or one save
PAGE_LOAD_S = 20

# Page, then a script that is true once the page shows what it read from the device.
PAGES = [
    ("/mainleft.asp", "return document.querySelectorAll('nav a').length > 5"),
    ("/mainviewer.asp", "return document.getElementById('do1').textContent != '-' &&"
                        " document.getElementById('unicast').textContent != ''"),
    ("/basic_info.asp", "return document.getElementById('hostname').textContent != ''"),
    ("/system_general.asp", "return document.getElementById('hostname').value != ''"),
    ("/network_general.asp", "return document.getElementById('ip').value != ''"),
    ("/account.asp", "return document.getElementById('name01').value != ''"),
    ("/video_performance2.asp", "return !!document.querySelector('input[name=video_quality]:checked')"),
    ("/imageset_kv.asp", "return !!document.querySelector('input[name=video_imprinttimestamp]:checked')"),
    ("/systemlog.asp", "return document.getElementById('log').textContent != ''"),
    ("/restorefactory.asp", "return !!document.getElementById('factory')"),
    ("/name.html", "return document.getElementById('name').textContent.trim() != ''"),
    ("/basicinfo.asp", "return document.getElementById('model').textContent != ''"),
    ("/led.asp", "return document.querySelectorAll('#leds span').length == 7"),
]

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


def check_pages_load_cleanly(driver, base):
    for path, ready in PAGES:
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


def check_host_name_round_trip(driver, base, name):
    open_page(driver, base, "/system_general.asp", PAGES[3][1])
    field = driver.find_element(By.ID, "hostname")
    field.clear()
    field.send_keys(name)
    status = status_after_save(driver, "general")
    if status != "Saved.":
        fail("saving the host name: " + status)
    open_page(driver, base, "/system_general.asp", PAGES[3][1])
    shown = driver.find_element(By.ID, "hostname").get_attribute("value")
    if shown != name:
        fail("host name after a reload is %r, not %r" % (shown, name))


def check_video_round_trip(driver, base, size, rate):
    ready = PAGES[6][1]
    open_page(driver, base, "/video_performance2.asp", ready)
    Select(driver.find_element(By.ID, "size")).select_by_value(size)
    Select(driver.find_element(By.ID, "rate")).select_by_value(rate)
    status = status_after_save(driver, "video")
    if status != "Saved.":
        fail("saving the video settings: " + status)
    open_page(driver, base, "/video_performance2.asp", ready)
    shown = (driver.find_element(By.ID, "size").get_attribute("value"),
             driver.find_element(By.ID, "rate").get_attribute("value"))
    if shown != (size, rate):
        fail("video size and rate after a reload are %r, not %r" % (shown, (size, rate)))


def check_refusal_is_shown(driver, base):
    open_page(driver, base, "/network_general.asp", PAGES[4][1])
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
    open_page(driver, base, "/network_general.asp", PAGES[4][1])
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


def check_settings(driver, base):
    check_frameset(driver, base)
    check_pages_load_cleanly(driver, base)
    check_host_name_round_trip(driver, base, "Browser Test 1")
    check_video_round_trip(driver, base, "3", "2")
    check_refusal_is_shown(driver, base)


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    return browse(*sys.argv[1:], check_settings)


if __name__ == "__main__":
    sys.exit(main())
