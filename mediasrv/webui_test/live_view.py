#!/usr/bin/python3
"""Opens the live page in headless Chromium and checks that its picture moves:
it comes from the expected source, and two screenshots of it taken apart
differ. The page must load without a console error.

Usage: live_view.py PORT USER PASSWORD SOURCE
SOURCE is the form the picture must come from (mjpeg.cgi or getsnapshot.cgi).
Exit status 0 when every check passed; the failures go to stderr.
"""
import sys
import time

from selenium.webdriver.common.by import By

from webui_browser import browse, fail, wait_for

CHANGE_WAIT_S = 15  # longest wait for the picture to change


def check_picture_moves(driver, base, source):
    driver.get(base + "/mainviewer.asp")
    shown = ("var p = document.getElementById('picture');"
             " return !p.hidden && p.naturalWidth > 0 && p.src.indexOf('/kivo-cgi/%s') >= 0" % source)
    if not wait_for(driver, shown, "a picture from " + source):
        return
    picture = driver.find_element(By.ID, "picture")
    first = picture.screenshot_as_png
    deadline = time.monotonic() + CHANGE_WAIT_S
    while time.monotonic() < deadline:
        time.sleep(0.2)
        if picture.screenshot_as_png != first:
            return
    fail("the picture from %s did not change in %d s" % (source, CHANGE_WAIT_S))


def main():
    if len(sys.argv) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    port, user, password, source = sys.argv[1:]
    return browse(port, user, password, lambda driver, base: check_picture_moves(driver, base, source))


if __name__ == "__main__":
    sys.exit(main())
