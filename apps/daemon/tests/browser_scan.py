"""Loads a page in headless Chromium through its DevTools protocol, waits
(bounded) until the page's title starts with "done" or names a failure, and
keeps a screenshot. Prints the title and the shown images' count.

usage: browser_scan.py <url> <profile dir> <screenshot.png> [host-resolver-rules]
"""
import asyncio, base64, json, re, subprocess, sys, time, urllib.request

import websockets


async def main():
    url, profile, shot = sys.argv[1:4]
    rules = sys.argv[4] if len(sys.argv) > 4 else ""
    args = ["chromium", "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
            "--disable-background-networking", "--user-data-dir=" + profile, "--window-size=1000,800",
            "--remote-debugging-address=127.0.0.1", "--remote-debugging-port=0", "about:blank"]
    if rules:
        args.insert(1, "--host-resolver-rules=" + rules)
    proc = await asyncio.create_subprocess_exec(*args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        # Chromium names its debugging port on standard error once it listens.
        port = None

        async def devtools_port():
            while True:
                line = await proc.stderr.readline()
                if not line:
                    return None
                m = re.search(rb"DevTools listening on ws://[^:]+:(\d+)/", line)
                if m:
                    return int(m.group(1))

        port = await asyncio.wait_for(devtools_port(), 30)
        # Keep reading its messages so the pipe never fills.
        drain = asyncio.ensure_future(proc.stderr.read())  # noqa: F841
        pages = json.load(urllib.request.urlopen("http://127.0.0.1:%d/json/list" % port))
        target = [p for p in pages if p["type"] == "page"][0]["webSocketDebuggerUrl"]
        async with websockets.connect(target, max_size=None) as ws:
            ids = iter(range(1, 1 << 30))

            events = []

            async def cmd(method, **params):
                i = next(ids)
                await ws.send(json.dumps({"id": i, "method": method, "params": params}))
                while True:
                    m = json.loads(await ws.recv())
                    if m.get("id") == i:
                        return m.get("result", {})
                    if "method" in m:
                        events.append(m["method"])

            async def event(method):
                while method not in events:
                    m = json.loads(await ws.recv())
                    if "method" in m:
                        events.append(m["method"])

            # The page's own changes end the wait: a promise in the page resolves
            # when its title says it is done (or failed), or after the bound.
            wait_js = """new Promise(resolve => {
  const text = () => document.title + '|' + (document.getElementById('status') || {}).textContent +
      '|' + document.images.length;
  const finished = () => /^done/.test(document.title) || /refused|error/.test(text());
  if (document.readyState !== 'loading' && finished()) return resolve(text());
  const seen = new MutationObserver(() => { if (finished()) { seen.disconnect(); resolve(text()); } });
  seen.observe(document, {subtree: true, childList: true, characterData: true, attributes: true});
  setTimeout(() => { seen.disconnect(); resolve(text()); }, 30000);
})"""
            await cmd("Page.enable")
            await cmd("Page.navigate", url=url)
            await asyncio.wait_for(event("Page.loadEventFired"), 30)
            r = await cmd("Runtime.evaluate", expression=wait_js, awaitPromise=True, returnByValue=True)
            title = r.get("result", {}).get("value", "")
            png = await cmd("Page.captureScreenshot", format="png")
            with open(shot, "wb") as f:
                f.write(base64.b64decode(png.get("data", "")))
            print(title)
    finally:
        proc.kill()
        await proc.wait()


asyncio.run(main())
