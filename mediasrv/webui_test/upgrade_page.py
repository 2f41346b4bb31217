#!/usr/bin/python3
"""Opens the firmware upgrade page in headless Chromium, uploads a package and
waits until the page shows the device's progress to its end. The page must
load without a console error.

Usage: upgrade_page.py PORT USER PASSWORD PACKAGE
Exit status 0 when every check passed; the failures go to stderr.
"""
import sys

from selenium.common.exceptions import TimeoutException
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions
from selenium.webdriver.support.ui import WebDriverWait

from webui_browser import browse, fail, wait_for

UPGRADE_WAIT_S = 120  # the hand-shake, the upload, the check and the flash write

PROGRESS = ["Firmware File Upload Success....", "System Firmware Version Is", "Extrac files from package...",
            "Erase MTD device", "Upgrading rootfs (mtd2:", "Update FIS", "Firmware Update Success.....Reboot...."]


def check_upgrade(driver, base, package):
    driver.get(base + "/upgradefirm.asp")
    if not wait_for(driver, "return document.getElementById('version').textContent != '-'", "the version"):
        return
    driver.find_element(By.ID, "package").send_keys(package)
    driver.find_element(By.CSS_SELECTOR, "#upgrade input[type=submit]").click()
    WebDriverWait(driver, 10).until(expected_conditions.alert_is_present())
    driver.switch_to.alert.accept()
    finished = ("var s = document.querySelector('#upgrade .status');"
                "return s.className.indexOf('good') >= 0 || s.className.indexOf('bad') >= 0 ? s.textContent : null;")
    try:
        status = WebDriverWait(driver, UPGRADE_WAIT_S).until(lambda d: d.execute_script(finished))
    except TimeoutException:
        fail("the upgrade did not finish on the page; it shows:\n"
             + driver.find_element(By.ID, "progress").text)
        return
    if status != "Written. The device restarts.":
        fail("the page says %r" % status)
    shown = driver.find_element(By.ID, "progress").text
    at = 0
    for text in PROGRESS:
        found = shown.find(text, at)
        if found < 0:
            fail("the progress lacks %r after position %d:\n%s" % (text, at, shown))
            return
        at = found + len(text)


def main():
    if len(sys.argv) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    port, user, password, package = sys.argv[1:]
    return browse(port, user, password, lambda driver, base: check_upgrade(driver, base, package))


if __name__ == "__main__":
    sys.exit(main())
