#!/usr/bin/env python3
"""The browser interface in a real browser: Chromium headless driven by
Selenium, against zentrel-server and a zentrel-sim process on loopback.

    browser_test.py BUILD_DIR [--screenshots DIR]

Prints one line per case and "browser: N passed, M failed" at the end."""

import argparse
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
import traceback
import urllib.error
import urllib.request

from selenium import webdriver
from selenium.common.exceptions import StaleElementReferenceException, TimeoutException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support import expected_conditions as ready
from selenium.webdriver.support.ui import Select, WebDriverWait

DEVICES = [
    {"kind": "tx", "name": "Stage Left", "address": "127.0.3.1", "groupId": 1},
    {"kind": "tx", "name": "Stage Right", "address": "127.0.3.2", "groupId": 2},
    {"kind": "rx", "name": "Hall", "address": "127.0.3.11", "groupId": 1},
    {"kind": "rx", "name": "Lobby", "address": "127.0.3.12", "groupId": 2},
    {"kind": "rx", "name": "Bar", "address": "127.0.3.13", "groupId": 1},
]
WAIT_S = 20          # for anything the page shows after a device answers
STATUS_WAIT_S = 40   # a silent device is offline after a missed poll


def free_port(kind):
    with socket.socket(socket.AF_INET, kind) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Fleet:
    """The simulator and the server, each a process of its own."""

    def __init__(self, build):
        self.build = build
        self.scratch = tempfile.TemporaryDirectory(prefix="zentrel-browser-")
        self.sim = None
        self.server = None

    def start(self):
        tcp_port, udp_port = free_port(socket.SOCK_STREAM), free_port(socket.SOCK_DGRAM)
        devices = os.path.join(self.scratch.name, "devices.json")
        with open(devices, "w") as out:
            json.dump(DEVICES, out)
        self.sim = subprocess.Popen(
            [os.path.join(self.build, "src/sim/zentrel-sim"), "--devices", devices,
             "--tcp-port", str(tcp_port), "--udp-port", str(udp_port)],
            stdout=subprocess.DEVNULL, stderr=open(os.path.join(self.scratch.name, "sim.log"), "w"))
        server = os.path.join(self.build, "src/server/zentrel-server")
        database = os.path.join(self.scratch.name, "zentrel.db")
        made = subprocess.run([server, "--database", database, "token", "add", "browser-test"],
                              capture_output=True, text=True, check=True, timeout=30)
        self.token = made.stdout.strip().splitlines()[-1]
        self.http_port = free_port(socket.SOCK_STREAM)
        self.url = f"http://127.0.0.1:{self.http_port}"
        self.server_log = os.path.join(self.scratch.name, "server.log")
        self.server_command = [
            server, "--database", database, "--http", f"127.0.0.1:{self.http_port}",
            "--control", "off", "--device-tcp-port", str(tcp_port),
            "--device-udp-port", str(udp_port), "--listen-tcp-port", "0",
            "--listen-udp-port", "0", "--discovery-address", "127.255.255.255",
            "--scan-seconds", "1", "--poll-every", "2"]
        self.start_server()
        self.wait_for(lambda: len([d for d in self.api("/api/v1/devices")["devices"]
                                   if d["status"] == "online" and d["name"]]) == len(DEVICES),
                      WAIT_S, "every simulated device online and read")

    def start_server(self):
        self.server = subprocess.Popen(self.server_command, stdout=subprocess.DEVNULL,
                                       stderr=open(self.server_log, "a"))
        self.wait_for(lambda: self.api("/healthz") is not None, WAIT_S, "the server listening")

    def stop_server(self):
        self.server.terminate()
        self.server.wait(timeout=10)

    def api(self, path, method="GET", body=None):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(self.url + path, data=data, method=method, headers={
            "Authorization": f"Bearer {self.token}", "Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=10) as answer:
                return json.loads(answer.read() or b"null")
        except (urllib.error.URLError, ConnectionError):
            return {"devices": []} if path == "/api/v1/devices" else None

    def device(self, name):
        return next(d for d in self.api("/api/v1/devices")["devices"] if d["name"] == name)

    @staticmethod
    def wait_for(condition, seconds, what):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            try:
                if condition():
                    return
            except Exception:  # not yet there
                pass
            time.sleep(0.2)
        raise AssertionError(f"waited {seconds} s for: {what}")

    def stop(self):
        for process in (self.server, self.sim):
            if process and process.poll() is None:
                process.send_signal(signal.SIGCONT)
                process.terminate()
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    process.kill()
        self.scratch.cleanup()


def capital(words):
    return words[:1].upper() + words[1:]


def make_browser():
    options = webdriver.ChromeOptions()
    for argument in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage",
                     "--disable-gpu", "--window-size=1280,800", "--lang=en-GB"):
        options.add_argument(argument)
    options.binary_location = "/usr/bin/chromium"
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    service = Service(executable_path="/usr/bin/chromedriver")
    return webdriver.Chrome(options=options, service=service)


class Cases:
    def __init__(self, fleet, browser, screenshots):
        self.fleet = fleet
        self.browser = browser
        self.screenshots = screenshots
        self.console = []

    # -- helpers ------------------------------------------------------------
    def wait(self, seconds=WAIT_S):
        # The live views redraw their rows as events arrive: a row found a
        # moment ago may be gone, and is looked up again.
        return WebDriverWait(self.browser, seconds,
                             ignored_exceptions=[StaleElementReferenceException, AttributeError])

    def visible(self, css, seconds=WAIT_S):
        return self.wait(seconds).until(ready.visibility_of_element_located((By.CSS_SELECTOR, css)))

    def text_in(self, css, words, seconds=WAIT_S):
        self.wait(seconds).until(ready.text_to_be_present_in_element((By.CSS_SELECTOR, css), words))

    def go(self, view):
        self.browser.find_element(By.CSS_SELECTOR, f'#nav a[href="#/{view}"]').click()

    def row_of(self, name):
        for row in self.browser.find_elements(By.CSS_SELECTOR, "table.devices tbody tr"):
            if row.find_element(By.CSS_SELECTOR, "th").text == name:
                return row
        return None

    def cell(self, rx, tx):
        return self.browser.find_element(
            By.CSS_SELECTOR, f'button[aria-label="Route {rx} to {tx}"]')

    def drain_console(self):
        self.console += self.browser.get_log("browser")

    def shot(self, name, width=1280, height=800):
        if not self.screenshots:
            return
        self.browser.set_window_size(width, height)
        self.browser.execute_script("window.scrollTo(0, 0)")
        time.sleep(0.5)
        self.browser.save_screenshot(os.path.join(self.screenshots, f"{name}.png"))
        self.browser.set_window_size(1280, 800)

    # -- cases, in order ----------------------------------------------------
    def test_sign_in(self):
        self.browser.get(self.fleet.url + "/")
        field = self.visible("#token")
        label = self.browser.find_element(By.CSS_SELECTOR, 'label[for="token"]')
        assert label.text == "Access token", label.text
        field.send_keys("zt_not-the-token" + Keys.ENTER)
        self.text_in(".sign-in .message", "not accepted")
        # The wrong token slows this address down for a moment.
        self.fleet.wait_for(lambda: self.try_sign_in(), WAIT_S, "the good token accepted")
        self.text_in("#who", "Signed in as browser-test")
        cookies = {c["name"]: c for c in self.browser.get_cookies()}
        session = cookies.get("zentrel_session")
        assert session and session["httpOnly"] and session.get("sameSite") == "Strict", cookies
        # The cookie is the session: the token itself is kept nowhere in the page.
        storage = self.browser.execute_script(
            "return JSON.stringify(localStorage) + JSON.stringify(sessionStorage)")
        assert self.fleet.token not in storage and self.fleet.token not in self.browser.page_source

    def try_sign_in(self):
        if self.browser.find_elements(By.CSS_SELECTOR, "#who:not([hidden])"):
            return True
        field = self.browser.find_element(By.CSS_SELECTOR, "#token")
        field.clear()
        field.send_keys(self.fleet.token + Keys.ENTER)
        time.sleep(1)
        return bool(self.browser.find_elements(By.CSS_SELECTOR, "#who:not([hidden])"))

    def test_device_rows(self):
        self.go("devices")
        self.fleet.wait_for(lambda: len(self.browser.find_elements(
            By.CSS_SELECTOR, "table.devices tbody tr")) == len(DEVICES), WAIT_S, "five rows")
        names = lambda: sorted(row.find_element(By.CSS_SELECTOR, "th").text for row in
                               self.browser.find_elements(By.CSS_SELECTOR, "table.devices tbody tr"))
        self.wait().until(lambda b: names() == sorted(d["name"] for d in DEVICES))
        # The desktop program's columns, as the server names them; transmitters
        # first, then receivers; a receiver names the transmitter it shows.
        titles = [th.text for th in self.browser.find_elements(By.CSS_SELECTOR,
                                                               "table.devices thead th")]
        assert titles[:4] == ["Kind", "Name", "IP", "MAC"] and "Video Lock" in titles, titles
        self.wait().until(lambda b: [r.find_element(By.CSS_SELECTOR, "td").text for r in
                                     self.browser.find_elements(By.CSS_SELECTOR, "table.devices tbody tr")]
                          == ["tx"] * 2 + ["rx"] * 3)
        self.wait().until(lambda b: all(words in self.row_of("Bar").text
                                        for words in ("Online", "127.0.3.13", "Stage Left")))
        # The kinds and states to filter by are the server's words.
        words = self.fleet.api("/api/v1/devices")["words"]
        options = lambda css: [o.text for o in Select(
            self.browser.find_element(By.CSS_SELECTOR, css)).options]
        assert options("#device-kind") == ["All kinds", "Transmitters", "Receivers"], \
            options("#device-kind")
        assert options("#device-kind")[1:] == [capital(k["plural"]) for k in words["kinds"]]
        assert options("#device-status") == ["Any status"] + [
            capital(s["words"]) for s in words["states"]], options("#device-status")
        assert "Online" in options("#device-status")
        # The filter and the kind narrow the rows; clearing them brings them back.
        rows = lambda: self.browser.find_elements(By.CSS_SELECTOR, "table.devices tbody tr")
        search = self.browser.find_element(By.CSS_SELECTOR, "#device-filter")
        search.send_keys("lob")
        self.wait().until(lambda b: [r.find_element(By.CSS_SELECTOR, "th").text for r in rows()]
                          == ["Lobby"])
        search.send_keys(Keys.BACKSPACE * 3)
        Select(self.browser.find_element(By.CSS_SELECTOR, "#device-kind")).select_by_value("tx")
        self.fleet.wait_for(lambda: len(rows()) == 2, WAIT_S, "the two transmitters")
        Select(self.browser.find_element(By.CSS_SELECTOR, "#device-kind")).select_by_value("")
        self.fleet.wait_for(lambda: len(rows()) == len(DEVICES), WAIT_S, "every row again")
        self.shot("web-devices")
        self.shot("web-devices-tablet", 768, 1024)

    def test_matrix_routes(self):
        self.go("routing")
        cell = self.wait().until(lambda b: self.cell("Bar", "Stage Right"))
        assert cell.get_attribute("aria-pressed") == "false"
        assert self.cell("Bar", "Stage Left").get_attribute("aria-pressed") == "true"
        cell.click()
        self.wait().until(lambda b: self.cell("Bar", "Stage Right").get_attribute(
            "aria-pressed") == "true")
        assert self.fleet.device("Bar")["group"] == 2
        assert self.cell("Bar", "Stage Left").get_attribute("aria-pressed") == "false"
        self.text_in("main .message", "Bar now shows Stage Right")
        self.shot("web-routing")

    def test_refused_value(self):
        self.go("devices")
        self.wait().until(lambda b: self.row_of("Hall")).find_element(By.CSS_SELECTOR, "a").click()
        group = self.visible("#setting-group")
        before = self.fleet.device("Hall")["group"]
        # The fields' labels and a flag's value in the words the server serves.
        label = lambda key: self.browser.find_element(By.CSS_SELECTOR,
                                                      f'label[for="setting-{key}"]').text
        assert [label(k) for k in ("ip", "netmask", "gateway")] == ["IP", "Netmask", "Gateway"]
        dhcp = Select(self.browser.find_element(By.CSS_SELECTOR, "#setting-dhcp"))
        expected = "on" if self.fleet.device("Hall")["dhcp"] else "off"
        assert dhcp.first_selected_option.get_attribute("value") == expected, expected
        group.clear()
        group.send_keys("70000")
        self.browser.find_element(By.CSS_SELECTOR, "form.settings button[type=submit]").click()
        self.text_in("form.settings > .message", "Not written")
        message = self.browser.find_element(By.CSS_SELECTOR, "form.settings > .message").text
        assert "65535" in message, message
        assert group.get_attribute("aria-invalid") == "true"
        assert self.fleet.device("Hall")["group"] == before
        # A good value is written, and the page says what was.
        group.clear()
        group.send_keys("2")
        self.browser.find_element(By.CSS_SELECTOR, "form.settings button[type=submit]").click()
        self.text_in("form.settings > .message", "Written and read back")
        assert "group" in self.browser.find_element(By.CSS_SELECTOR, "form.settings > .message").text
        assert self.fleet.device("Hall")["group"] == 2
        self.shot("web-device")

    def test_preset_recalled(self):
        self.go("routing")
        # Now: Hall and Bar on Stage Right, Lobby on Stage Right.
        name = self.visible("#preset-name")
        name.send_keys("Evening" + Keys.ENTER)
        self.text_in("section .message", "Saved the current routing as Evening")
        self.fleet.api("/api/v1/routes/127.0.3.13", "PUT", {"tx": "127.0.3.1"})
        self.wait().until(lambda b: self.cell("Bar", "Stage Left").get_attribute(
            "aria-pressed") == "true")  # the page follows a change made elsewhere
        self.browser.find_element(By.CSS_SELECTOR, 'button[aria-label="Recall Evening"]').click()
        dialog = self.visible("dialog.confirm")
        assert "Evening" in dialog.text
        dialog.find_element(By.XPATH, ".//button[text()='Recall']").click()
        self.text_in("section .message", "Recalled Evening")
        assert "1 routed" in self.browser.find_element(By.CSS_SELECTOR, "section .message").text
        assert self.fleet.device("Bar")["group"] == 2

    def test_history(self):
        self.go("history")
        self.text_in("main .message", "Page 1")
        rows = self.browser.find_elements(By.CSS_SELECTOR, "table.history tbody tr")
        assert rows and "preset-recalled" in rows[0].text, rows[0].text if rows else "no rows"
        self.shot("web-history")

    def test_firmware_images(self):
        self.go("firmware")
        # The images an upgrade takes, and which devices each is for, are the
        # server's: the encoder's image lists the transmitters only.
        self.wait().until(lambda b: len(Select(b.find_element(By.CSS_SELECTOR, "#fw-kind")).options) == 3)
        kind = Select(self.browser.find_element(By.CSS_SELECTOR, "#fw-kind"))
        assert [o.text for o in kind.options] == [
            "Receiver firmware", "Transmitter firmware", "Transmitter encoder firmware"], \
            [o.text for o in kind.options]
        targets = lambda: self.browser.find_element(By.CSS_SELECTOR, "fieldset.targets").text
        self.wait().until(lambda b: "Hall" in targets() and "Stage Left" not in targets())
        kind.select_by_value("encoder")
        self.wait().until(lambda b: "Stage Left" in targets() and "Hall" not in targets())
        assert "online" in targets(), targets()

    def test_status_change_without_reload(self):
        self.go("devices")
        self.browser.execute_script("window.notReloaded = true")
        self.fleet.sim.send_signal(signal.SIGSTOP)
        try:
            self.wait(STATUS_WAIT_S).until(
                lambda b: "Offline" in self.row_of("Lobby").text and "last seen" in
                self.row_of("Lobby").text and "offline" in self.row_of("Lobby").get_attribute("class"))
        finally:
            self.fleet.sim.send_signal(signal.SIGCONT)
        self.wait(STATUS_WAIT_S).until(lambda b: "Online" in self.row_of("Lobby").text)
        assert self.browser.execute_script("return window.notReloaded") is True

    def test_no_console_errors(self):
        self.drain_console()
        # A refused request is logged by the browser itself as a failed load;
        # the page's own script must log nothing worse than that.
        expected = ("status of 400", "status of 401")
        errors = [entry for entry in self.console if entry["level"] == "SEVERE" and
                  not (entry.get("source") == "network" and
                       any(words in entry["message"] for words in expected))]
        assert not errors, errors

    def test_server_away_said_and_retried(self):
        self.go("devices")
        self.fleet.stop_server()
        banner = self.visible("#banner", STATUS_WAIT_S)
        assert "cannot be reached" in banner.text, banner.text
        self.fleet.start_server()
        # Sessions live in the server's memory: after its restart the page,
        # retrying by itself, finds its session gone and asks to sign in.
        self.text_in(".sign-in .message", "sign in again", STATUS_WAIT_S)
        assert not self.browser.find_element(By.CSS_SELECTOR, "#banner").is_displayed()
        self.fleet.wait_for(lambda: self.try_sign_in(), WAIT_S, "signed in again")
        self.fleet.wait_for(lambda: len(self.browser.find_elements(
            By.CSS_SELECTOR, "table.devices tbody tr")) == len(DEVICES), WAIT_S, "rows again")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--screenshots")
    arguments = parser.parse_args()
    build = os.path.realpath(arguments.build)
    if arguments.screenshots:
        os.makedirs(arguments.screenshots, exist_ok=True)
    fleet = Fleet(build)
    browser = None
    passed = failed = 0
    try:
        fleet.start()
        browser = make_browser()
        cases = Cases(fleet, browser, arguments.screenshots)
        names = [name for name in Cases.__dict__ if name.startswith("test_")]
        for name in names:
            started = time.monotonic()
            try:
                getattr(cases, name)()
                cases.drain_console()
                passed += 1
                print(f"browser {name}: passed ({time.monotonic() - started:.1f} s)", flush=True)
            except (AssertionError, TimeoutException, Exception):
                failed += 1
                print(f"browser {name}: FAILED", flush=True)
                traceback.print_exc()
                if arguments.screenshots:
                    browser.save_screenshot(os.path.join(arguments.screenshots, f"failed-{name}.png"))
    except Exception:
        failed += 1
        traceback.print_exc()
    finally:
        if failed and fleet.server:
            try:
                print("--- server log (last lines)")
                print("".join(open(fleet.server_log).readlines()[-30:]))
            except OSError:
                pass
        if browser:
            browser.quit()
        fleet.stop()
    print(f"browser: {passed} passed, {failed} failed")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
