#!/usr/bin/python3
"""The administrator's password on the Users page in headless Chromium.

  set PORT PASSWORD     on a device without a password: sets it on the page; the
                        pages start again and ask for the login, and the new
                        login opens them
  remove PORT PASSWORD  logged in with PASSWORD: removes it with the "No
                        password" box and its confirmation; the pages start
                        again and open without a login

Exit status 0 when every check passed; the failures go to stderr.
"""
import sys

from selenium.common.exceptions import TimeoutException
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions
from selenium.webdriver.support.ui import WebDriverWait

from webui_browser import FORMS_READY, WAIT_S, browse, console_errors, fail, open_page, wait_for

# A mark the page loses when it starts again.
MARK = "window.beforeSave = true;"
RELOADED = "return window.beforeSave === undefined && document.readyState == 'complete'"


def save_and_wait_for_reload(driver, confirm):
    driver.execute_script(MARK)
    driver.find_element(By.CSS_SELECTOR, "#users input[type=submit]").click()
    if confirm:
        try:
            WebDriverWait(driver, WAIT_S).until(expected_conditions.alert_is_present())
            driver.switch_to.alert.accept()
        except TimeoutException:
            fail("no confirmation before the password is removed")
            return False
    return wait_for(driver, RELOADED, "the pages to start again after the save")


def set_password(driver, base, port, password):
    if not open_page(driver, base, "/account.asp", FORMS_READY):
        return
    driver.find_element(By.ID, "pass01").send_keys(password)
    driver.find_element(By.ID, "again01").send_keys(password)
    if not save_and_wait_for_reload(driver, confirm=False):
        return
    # The browser's login is for no password: the reloaded page asks for the new one.
    if not any(" 401 " in message for message in console_errors(driver)):
        fail("the pages started again without a login; the page shows %r"
             % driver.find_element(By.TAG_NAME, "body").text[:200])
    driver.get("http://admin:%s@127.0.0.1:%s/kivo-cgi/getparam.cgi?system_hostname" % (password, port))
    if not open_page(driver, base, "/account.asp", FORMS_READY):
        fail("the new login does not open the Users page")


def remove_password(driver, base):
    if not open_page(driver, base, "/account.asp", FORMS_READY):
        return
    # Ticked together with a new password, the box is refused.
    driver.find_element(By.ID, "pass01").send_keys("NotThis123")
    driver.find_element(By.ID, "again01").send_keys("NotThis123")
    driver.find_element(By.ID, "nopass01").click()
    driver.find_element(By.CSS_SELECTOR, "#users input[type=submit]").click()
    status = driver.find_element(By.CSS_SELECTOR, "#users .status").text
    if "No password" not in status:
        fail("a new password with the box ticked gives the status %r" % status)
    driver.find_element(By.ID, "pass01").clear()
    driver.find_element(By.ID, "again01").clear()
    if save_and_wait_for_reload(driver, confirm=True):
        if not wait_for(driver, FORMS_READY, "the Users page to show its values again"):
            fail("the Users page does not open after the password was removed")


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("set", "remove"):
        print(__doc__, file=sys.stderr)
        return 2
    action, port, password = sys.argv[1:]
    if action == "set":
        # No password yet: any login is taken.
        return browse(port, "admin", "none", lambda driver, base: set_password(driver, base, port, password))
    return browse(port, "admin", password, remove_password)


if __name__ == "__main__":
    sys.exit(main())
