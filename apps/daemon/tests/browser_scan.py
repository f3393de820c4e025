"""Loads a page in headless Chromium through its DevTools protocol, waits
(bounded) until the page's title starts with "done" or names a failure, and
keeps a screenshot. Prints the title and the shown images' count.

usage: browser_scan.py <url> <profile dir> <screenshot.png> [host-resolver-rules]
"""
import asyncio, base64, json, subprocess, sys, time, urllib.request

import websockets


async def main():
    url, profile, shot = sys.argv[1:4]
    rules = sys.argv[4] if len(sys.argv) > 4 else ""
    args = ["chromium", "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
            "--disable-background-networking", "--user-data-dir=" + profile, "--window-size=1000,800",
            "--remote-debugging-address=127.0.0.1", "--remote-debugging-port=0", "about:blank"]
    if rules:
        args.insert(1, "--host-resolver-rules=" + rules)
    proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        port = None
        deadline = time.time() + 30
        while port is None and time.time() < deadline:
            try:
                with open(profile + "/DevToolsActivePort") as f:
                    port = int(f.readline())
            except (OSError, ValueError):
                await asyncio.sleep(0.05)
        pages = json.load(urllib.request.urlopen("http://127.0.0.1:%d/json/list" % port))
        target = [p for p in pages if p["type"] == "page"][0]["webSocketDebuggerUrl"]
        async with websockets.connect(target, max_size=None) as ws:
            ids = iter(range(1, 1 << 30))

            async def cmd(method, **params):
                i = next(ids)
                await ws.send(json.dumps({"id": i, "method": method, "params": params}))
                while True:
                    m = json.loads(await ws.recv())
                    if m.get("id") == i:
                        return m.get("result", {})

            await cmd("Page.navigate", url=url)
            title = ""
            while time.time() < deadline + 30:
                r = await cmd("Runtime.evaluate", expression="document.title + '|' + "
                              "document.getElementById('status').textContent + '|' + "
                              "document.images.length", returnByValue=True)
                title = r.get("result", {}).get("value", "")
                if title.startswith("done") or "refused" in title or "error" in title:
                    break
                await asyncio.sleep(0.1)
            png = await cmd("Page.captureScreenshot", format="png")
            with open(shot, "wb") as f:
                f.write(base64.b64decode(png.get("data", "")))
            print(title)
    finally:
        proc.kill()
        proc.wait()


asyncio.run(main())
