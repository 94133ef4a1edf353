"""Headless Chromium for the page tests and the page benchmark.

Selenium comes from Debian (python3-selenium), which only Debian's own
/usr/bin/python3 sees; the page tests are run with that interpreter.  The
browser runs with its network features off and a fresh profile, and opens
pages from file:// only.
"""

import importlib
import os
import shutil
import signal
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reaped  # noqa: E402

CHROMIUM = ("chromium", "chromium-browser")
DRIVER = "chromedriver"
PACKAGES = "chromium chromium-driver python3-selenium"


def missing():
    """Why no browser can be started here, or None."""
    try:
        importlib.import_module("selenium")
    except ImportError:
        return (f"selenium is missing from this Python ({os.sys.executable});"
                f" the page tests run under /usr/bin/python3 with Debian's "
                f"{PACKAGES}")
    if not any(shutil.which(c) for c in CHROMIUM):
        return f"no chromium (apt-get install {PACKAGES})"
    if not shutil.which(DRIVER):
        return f"no chromedriver (apt-get install {PACKAGES})"
    return None


class Browser:
    """One headless Chromium; `open(path)` loads a page from disk."""

    def __init__(self, width=1280, height=1000):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        self.profile = tempfile.mkdtemp(prefix="ascent-chromium-")
        options = webdriver.ChromeOptions()
        options.binary_location = next(shutil.which(c) for c in CHROMIUM
                                       if shutil.which(c))
        for arg in ("--headless", "--no-sandbox", "--disable-gpu",
                    "--disable-quic", "--no-first-run",
                    "--disable-background-networking",
                    "--disable-component-update", "--disable-sync",
                    "--disable-dev-shm-usage",
                    f"--user-data-dir={self.profile}",
                    f"--window-size={width},{height}",
                    "--force-device-scale-factor=1"):
            options.add_argument(arg)
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})

        class Guarded(Service):
            """chromedriver, and the browser it starts, under the guard of
            reaped.py: gone when the test is, however it ends."""

            def command_line_args(self):
                return reaped.guarded([shutil.which(DRIVER),
                                       *super().command_line_args()])[1:]

        service = Guarded(sys.executable, popen_kw={
            "start_new_session": True,
            "preexec_fn": reaped.parent_death_signal()})
        self.driver = webdriver.Chrome(service=service, options=options)
        self.group = service.process.pid
        self.driver.set_page_load_timeout(60)
        self.driver.set_script_timeout(30)
        # No network at all: a page that asks for anything fails loudly.
        self.driver.execute_cdp_cmd("Network.enable", {})
        self.driver.execute_cdp_cmd("Network.emulateNetworkConditions", {
            "offline": True, "latency": 0, "downloadThroughput": -1,
            "uploadThroughput": -1})

    def open(self, path):
        self.driver.get("file://" + os.path.abspath(path))
        self.wait_ready()

    def wait_ready(self, timeout=30):
        from selenium.webdriver.support.ui import WebDriverWait
        WebDriverWait(self.driver, timeout).until(
            lambda d: d.execute_script(
                "return !!(window.ascent && window.ascent.ready)"))

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def console_errors(self):
        return [e for e in self.driver.get_log("browser")
                if e.get("level") == "SEVERE"]

    def requests(self):
        """Every resource the page asked for besides itself."""
        return self.js("return performance.getEntriesByType('resource')"
                       ".map(e => e.name)")

    def close(self):
        try:
            self.driver.quit()
        finally:
            try:
                os.killpg(self.group, signal.SIGKILL)
            except ProcessLookupError:
                pass
            shutil.rmtree(self.profile, ignore_errors=True)
