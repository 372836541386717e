#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Drives the console's web panel in Debian's headless Chromium through its DevTools protocol (standard
library only: the WebSocket client is the few lines below). Logs in with the operator's token, searches,
restarts one station and wakes another, checks the token stays out of every address and that nothing is
fetched from elsewhere, and takes the panel's pictures at phone and desktop widths.

Usage: panel_driver.py --url https://127.0.0.1:PORT/ --token TOKEN --spki BASE64 --shots DIR
           --restart NOME --wake NOME --search TEXT --expect-found NOME
Exit 0 when every step held; otherwise 1, saying which step failed."""

import argparse
import base64
import json
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import urllib.parse


class Failed(Exception):
    pass


class WebSocket:
    """Just enough of RFC 6455 for the DevTools protocol on loopback: text frames, masked when sent,
    fragments joined when received."""

    def __init__(self, url):
        parts = urllib.parse.urlparse(url)
        self.sock = socket.create_connection((parts.hostname, parts.port), timeout=60)
        key = base64.b64encode(os.urandom(16)).decode()
        request = (f"GET {parts.path} HTTP/1.1\r\nHost: {parts.hostname}:{parts.port}\r\n"
                   f"Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                   f"Sec-WebSocket-Version: 13\r\n\r\n")
        self.sock.sendall(request.encode())
        answer = b""
        while b"\r\n\r\n" not in answer:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise Failed("the DevTools socket closed during the handshake")
            answer += chunk
        head, self.pending = answer.split(b"\r\n\r\n", 1)
        if b" 101 " not in head.split(b"\r\n")[0]:
            raise Failed("DevTools refused the WebSocket: " + head.decode(errors="replace"))

    def _read(self, n):
        while len(self.pending) < n:
            chunk = self.sock.recv(1 << 16)
            if not chunk:
                raise Failed("the DevTools socket closed")
            self.pending += chunk
        data, self.pending = self.pending[:n], self.pending[n:]
        return data

    def send(self, text):
        payload = text.encode()
        header = bytearray([0x81])
        n = len(payload)
        if n < 126:
            header.append(0x80 | n)
        elif n < 1 << 16:
            header.append(0x80 | 126)
            header += struct.pack(">H", n)
        else:
            header.append(0x80 | 127)
            header += struct.pack(">Q", n)
        mask = os.urandom(4)
        header += mask
        self.sock.sendall(bytes(header) + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))

    def receive(self):
        message = b""
        while True:
            first, second = self._read(2)
            n = second & 0x7F
            if n == 126:
                n = struct.unpack(">H", self._read(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", self._read(8))[0]
            mask = self._read(4) if second & 0x80 else None
            payload = self._read(n)
            if mask:
                payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
            opcode = first & 0x0F
            if opcode == 0x8:
                raise Failed("DevTools closed the WebSocket")
            if opcode in (0x9, 0xA):
                continue
            message += payload
            if first & 0x80:
                return message.decode()


class Page:
    def __init__(self, ws):
        self.ws = ws
        self.next_id = 0
        self.events = []

    def call(self, method, **params):
        self.next_id += 1
        wanted = self.next_id
        self.ws.send(json.dumps({"id": wanted, "method": method, "params": params}))
        while True:
            message = json.loads(self.ws.receive())
            if message.get("id") == wanted:
                if "error" in message:
                    raise Failed(f"{method}: {message['error']}")
                return message.get("result", {})
            if "method" in message:
                self.events.append(message)

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True, awaitPromise=True)
        if "exceptionDetails" in result:
            raise Failed("script failed: " + json.dumps(result["exceptionDetails"])[:400])
        return result.get("result", {}).get("value")

    def wait_for(self, expression, what, seconds=30):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if self.evaluate(expression):
                return
            time.sleep(0.2)
        raise Failed(f"{what} did not happen within {seconds} s "
                     f"(page text: {str(self.evaluate('document.body.innerText'))[:600]!r})")

    def size(self, width, height, mobile, scale):
        self.call("Emulation.setDeviceMetricsOverride", width=width, height=height, deviceScaleFactor=scale,
                  mobile=mobile)

    def screenshot(self, path):
        data = self.call("Page.captureScreenshot", format="png")["data"]
        with open(path, "wb") as out:
            out.write(base64.b64decode(data))


def start_chromium(profile, spki):
    program = shutil.which("chromium")
    if not program:
        raise Failed("chromium is not installed")
    flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
             "--disable-component-update", "--disable-sync", f"--user-data-dir={profile}",
             "--remote-debugging-port=0", f"--ignore-certificate-errors-spki-list={spki}",
             "--disable-dev-shm-usage", "about:blank"]
    if os.geteuid() == 0:
        # Chromium's sandbox refuses to run as root; only then is it turned off.
        flags.insert(0, "--no-sandbox")
    process = subprocess.Popen([program] + flags, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    end = time.monotonic() + 60
    while time.monotonic() < end:
        line = process.stderr.readline()
        if not line:
            break
        found = re.search(r"DevTools listening on (ws://\S+)", line)
        if found:
            return process, found.group(1)
    process.kill()
    raise Failed("chromium did not open its DevTools port")


def rows(page):
    return page.evaluate("[...document.querySelectorAll('#estacoes tr')].map(r => r.dataset.nome)")


def click_command(page, station, action):
    page.evaluate(f"document.querySelector('#estacoes tr[data-nome={json.dumps(station)}] "
                  f"button[data-acao={json.dumps(action)}]').click()")
    page.wait_for("!document.getElementById('confirmacao').hidden", f"the question before {action}")
    page.evaluate("document.getElementById('confirmar').click()")
    page.wait_for(f"document.getElementById('mensagens').innerText.includes({json.dumps(station + ': ')})",
                  f"the outcome of {action} {station}")
    return page.evaluate("document.getElementById('mensagens').innerText")


def run(args):
    profile = tempfile.mkdtemp(prefix="kelvarin-chromium-")
    process = None
    try:
        process, browser_url = start_chromium(profile, args.spki)
        browser = Page(WebSocket(browser_url))
        target = browser.call("Target.createTarget", url="about:blank")["targetId"]
        parts = urllib.parse.urlparse(browser_url)
        page = Page(WebSocket(f"ws://{parts.hostname}:{parts.port}/devtools/page/{target}"))
        page.call("Network.enable")
        page.call("Page.enable")
        page.size(1280, 800, False, 1)
        page.call("Page.navigate", url=args.url)
        page.wait_for("document.readyState === 'complete' && !!document.getElementById('formEntrada')",
                      "the panel's page")
        page.wait_for("!document.getElementById('entrada').hidden", "the log-in form")

        # A wrong token is refused and not kept.
        page.evaluate("document.getElementById('token').value = 'errado';"
                      "document.getElementById('formEntrada').requestSubmit()")
        page.wait_for("document.getElementById('erroEntrada').innerText.includes('Token recusado')",
                      "the refusal of a wrong token")
        if page.evaluate("sessionStorage.getItem('kelvarin-token')"):
            raise Failed("a refused token was kept")

        page.evaluate(f"document.getElementById('token').value = {json.dumps(args.token)};"
                      "document.getElementById('formEntrada').requestSubmit()")
        page.wait_for("!document.getElementById('painel').hidden && "
                      "document.querySelectorAll('#estacoes tr').length > 0", "the station table after log-in")
        if page.evaluate("sessionStorage.getItem('kelvarin-token')") != args.token:
            raise Failed("the token is not in sessionStorage")
        if page.evaluate("localStorage.length") != 0:
            raise Failed("something was kept in localStorage")

        page.evaluate(f"{{ const b = document.getElementById('busca'); b.value = {json.dumps(args.search)};"
                      "b.dispatchEvent(new Event('input')); }")
        found = rows(page)
        if found != [args.expect_found]:
            raise Failed(f"search for {args.search!r} showed {found}")
        page.evaluate("{ const b = document.getElementById('busca'); b.value = ''; b.dispatchEvent(new Event('input')); }")

        said = click_command(page, args.restart, "reiniciar")
        if f"{args.restart}: enviado" not in said:
            raise Failed(f"restart said {said!r}")
        said = click_command(page, args.wake, "ligar")
        if f"{args.wake}: enviado" not in said:
            raise Failed(f"wake said {said!r}")

        # Updating by itself: the time of the last update moves on.
        before = page.evaluate("document.getElementById('atualizado').innerText")
        page.wait_for(f"document.getElementById('atualizado').innerText !== {json.dumps(before)}",
                      "the panel's own update", 15)

        if args.shots:
            os.makedirs(args.shots, exist_ok=True)
            page.screenshot(os.path.join(args.shots, "painel-desktop.png"))
            page.size(390, 844, True, 2)
            time.sleep(0.5)
            page.screenshot(os.path.join(args.shots, "painel-celular.png"))

        origin = urllib.parse.urlparse(args.url)
        for event in page.events:
            if event.get("method") != "Network.requestWillBeSent":
                continue
            url = event["params"]["request"]["url"]
            if args.token in url:
                raise Failed("the token went in an address: " + url)
            seen = urllib.parse.urlparse(url)
            if seen.scheme in ("data", "about"):
                continue
            if (seen.scheme, seen.hostname, seen.port) != (origin.scheme, origin.hostname, origin.port):
                raise Failed("the panel fetched from elsewhere: " + url)
        print("panel: every step held")
        return 0
    except Failed as failure:
        print("panel: " + str(failure))
        return 1
    finally:
        if process:
            process.kill()
            process.wait()
        shutil.rmtree(profile, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    for name in ("url", "token", "spki", "restart", "wake", "search", "expect-found"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--shots", default="")
    sys.exit(run(parser.parse_args()))


if __name__ == "__main__":
    main()
