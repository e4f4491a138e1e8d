#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The web page in a headless Chromium driven by Selenium: typing shows
suggestions, the keyboard picks one, the answer is rendered under its
dictionary's heading, the word is in the URL and Back works; a dictionary
whose book name, headwords and definitions carry script shows them as text
and runs none of it. Skipped (status 77) where Chromium, its driver or
Selenium is missing."""
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from serve_support import ANIMALS, HOSTILE, PAYLOAD_BOOK, Folder, Server, convert  # noqa: E402

try:
    from selenium import webdriver
    from selenium.common.exceptions import NoAlertPresentException
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support import expected_conditions as ec
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:
    webdriver = None

BROWSER = shutil.which("chromium") or shutil.which("chromium-browser")
DRIVER = shutil.which("chromedriver") or (
    "/usr/bin/chromedriver" if os.path.exists("/usr/bin/chromedriver") else None)


def start_browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = BROWSER
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--disable-dev-shm-usage", "--window-size=900,1000", "--user-data-dir=" + profile):
        options.add_argument(flag)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=Service(DRIVER), options=options)


class BrowserTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = Folder()
        convert(cls.folder.path, "animals", ANIMALS)
        convert(cls.folder.path, "hostile", HOSTILE)
        cls.server = Server(cls.folder.path, "--no-dict", dict_server=False)
        cls.profile = tempfile.mkdtemp(prefix="lexaloom-chromium-")
        cls.browser = start_browser(cls.profile)
        cls.wait = WebDriverWait(cls.browser, 15)

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        shutil.rmtree(cls.profile, ignore_errors=True)
        assert cls.server.stop() == 0
        cls.folder.close()

    def no_script_ran(self):
        """The payloads' effects: an alert, a changed title, an element the
        page never makes, or a blocked inline script reported by the CSP."""
        b = self.browser
        try:
            text = b.switch_to.alert.text
            self.fail("a dictionary's script opened an alert: " + text)
        except NoAlertPresentException:
            pass
        self.assertTrue(b.title.endswith("Lexaloom"), b.title)
        injected = b.execute_script(
            "return document.querySelectorAll('#answers script, #answers img, #answers svg,"
            " #answers iframe, #answers a[href^=\"javascript\"], #answers [onerror],"
            " #answers [onload], #answers [onclick], #answers [onmouseover], #dict script').length")
        self.assertEqual(injected, 0)
        for entry in b.get_log("browser"):
            self.assertNotIn("Content Security Policy", entry["message"])

    def test_type_pick_read_and_go_back(self):
        b = self.browser
        b.get(self.server.url("/"))
        box = self.wait.until(ec.element_to_be_clickable((By.ID, "q")))
        b.find_element(By.TAG_NAME, "body").send_keys("/")  # focuses the box
        self.assertEqual(b.switch_to.active_element, box)
        box.send_keys("cat")
        self.wait.until(lambda d: len(d.find_elements(By.CSS_SELECTOR, "#suggestions li")) >= 3)
        words = [li.text for li in b.find_elements(By.CSS_SELECTOR, "#suggestions li")]
        self.assertIn("catalog", words)
        self.assertIn("caterpillar", words)
        # Down to "caterpillar", then Enter.
        for _ in range(words.index("caterpillar") + 1):
            box.send_keys(Keys.ARROW_DOWN)
        box.send_keys(Keys.ENTER)
        self.wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, "#answers h3"))
        self.assertEqual(b.find_element(By.CSS_SELECTOR, "#answers h2").text, "Animals")
        self.assertEqual(b.find_element(By.CSS_SELECTOR, "#answers h3").text, "caterpillar")
        self.assertIn("a larva", b.find_element(By.ID, "answers").text)
        self.assertTrue(b.current_url.endswith("/?q=caterpillar"), b.current_url)

        box.clear()
        box.send_keys("dog" + Keys.ENTER)
        self.wait.until(lambda d: "a hound" in d.find_element(By.ID, "answers").text)
        self.assertTrue(b.current_url.endswith("/?q=dog"))
        b.back()
        self.wait.until(lambda d: "a larva" in d.find_element(By.ID, "answers").text)
        self.assertTrue(b.current_url.endswith("/?q=caterpillar"))
        self.assertEqual(b.find_element(By.ID, "q").get_attribute("value"), "caterpillar")

        # A link straight to a word, and a miss with its suggestions.
        b.get(self.server.url("/?q=hose"))
        self.wait.until(lambda d: "No entry" in d.find_element(By.ID, "answers").text)
        b.find_element(By.LINK_TEXT, "house").click()
        self.wait.until(lambda d: "a building" in d.find_element(By.ID, "answers").text)
        # A word answered by a later tier says which headword stands for it.
        b.get(self.server.url("/?q=houses"))
        self.wait.until(lambda d: "a building" in d.find_element(By.ID, "answers").text)
        self.assertEqual(b.find_element(By.CSS_SELECTOR, "#answers .note").text,
                         "No entry for \u201chouses\u201d; showing house (word form).")
        b.get(self.server.url("/?q=cat"))
        self.wait.until(lambda d: "a small feline" in d.find_element(By.ID, "answers").text)
        shot = os.path.join(os.environ.get("LEXALOOM_SCREENSHOT_DIR", tempfile.gettempdir()),
                            "lexaloom-serve-page.png")
        self.assertTrue(b.save_screenshot(shot))
        print("screenshot:", shot)
        self.no_script_ran()

    def test_hostile_dictionary_shows_text_and_runs_nothing(self):
        b = self.browser
        b.get_log("browser")  # what earlier pages said
        for word in ("<img src=x onerror=alert(2)>", "catnip", "cat"):
            b.get(self.server.url("/"))
            box = self.wait.until(ec.element_to_be_clickable((By.ID, "q")))
            box.send_keys(word)
            self.wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, "#suggestions li"))
            box.send_keys(Keys.ENTER)
            self.wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, "#answers h3"))
            self.no_script_ran()
        b.get(self.server.url("/?q=" + "%3Cimg%20src%3Dx%20onerror%3Dalert(2)%3E"))
        self.wait.until(lambda d: d.find_elements(By.CSS_SELECTOR, "#answers h3"))
        text = b.find_element(By.ID, "answers").text
        self.assertIn("<script>alert(3)</script> plain", text)
        self.assertEqual(b.find_element(By.CSS_SELECTOR, "#answers h2").text, PAYLOAD_BOOK)
        self.assertEqual(b.find_element(By.CSS_SELECTOR, "#answers h3").text,
                         "<img src=x onerror=alert(2)>")
        options = [o.text for o in b.find_elements(By.CSS_SELECTOR, "#dict option")]
        self.assertIn(PAYLOAD_BOOK, options)
        self.no_script_ran()


if __name__ == "__main__":
    missing = [name for name, there in (("python3-selenium", webdriver), ("chromium", BROWSER),
                                        ("chromium-driver", DRIVER)) if not there]
    if missing:
        print("skipped: not installed: " + ", ".join(missing))
        sys.exit(77)
    unittest.main(verbosity=2)
