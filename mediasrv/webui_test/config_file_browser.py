#!/usr/bin/python3
"""The diagnosis and system parameter pages in headless Chromium: the report
shows the device's host name, a configuration file chosen in the import form
is loaded, and a file with a refused value is reported with the device's error
text. No page may log a console error.

Usage: config_file_browser.py PORT USER PASSWORD HOSTNAME GOOD_FILE BAD_FILE
Exit status 0 when every check passed; the failures go to stderr.
"""
import sys

from selenium.common.exceptions import TimeoutException
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from webui_browser import WAIT_S, browse, fail, open_page

RESULT = ("var r = document.getElementById('result');"
          "return r.className.indexOf('good') >= 0 || r.className.indexOf('bad') >= 0 ? r.textContent : null;")


def import_file(driver, base, path):
    """Chooses path in the import form, submits it and returns the shown result."""
    open_page(driver, base, "/systempara.asp",
              "return document.querySelector('pre.log').textContent.indexOf('[system]') >= 0")
    driver.find_element(By.ID, "file").send_keys(path)
    driver.find_element(By.CSS_SELECTOR, "#import input[type=submit]").click()
    try:
        return WebDriverWait(driver, WAIT_S).until(lambda d: d.execute_script(RESULT))
    except TimeoutException:
        fail("no import result for " + path)
        return ""


def checks(host_name, good_file, bad_file):
    def run(driver, base):
        open_page(driver, base, "/diagnosis.asp", "return document.getElementById('networktype') != null")
        shown = driver.find_element(By.ID, "hostname").text
        if shown != host_name:
            fail("the report shows the host name %r, not %r" % (shown, host_name))
        result = import_file(driver, base, good_file)
        if "Config File Import Success...." not in result:
            fail("importing a good file shows %r" % result)
        result = import_file(driver, base, bad_file)
        if "Invaid Number...." not in result or "Error Code :-9" not in result:
            fail("importing a file with a refused value shows %r" % result)
    return run


def main():
    if len(sys.argv) != 7:
        print(__doc__, file=sys.stderr)
        return 2
    port, user, password, host_name, good_file, bad_file = sys.argv[1:]
    return browse(port, user, password, checks(host_name, good_file, bad_file))


if __name__ == "__main__":
    sys.exit(main())
