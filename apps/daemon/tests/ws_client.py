#!/usr/bin/python3
"""A python3-websockets client of the daemon; prints what it saw as one JSON line.

    ws_client.py json <port> <save folder>   "webscan2": a scan with Base64 pages, then TLS
    ws_client.py cmd <port> <folder> <file>  "webktzscan": a listing, a file over TLS, a foreign page
    ws_client.py frames <port>               "webscan2": how frames outside the rules are closed
"""
import asyncio
import base64
import json
import os
import ssl
import sys

import websockets

TLS = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
TLS.check_hostname = False
TLS.verify_mode = ssl.CERT_NONE


async def call(ws, func, data=None, events=None):
    req = {"type": "call", "func": func}
    if data is not None:
        req["data"] = data
    await ws.send(json.dumps(req))
    while True:
        msg = json.loads(await asyncio.wait_for(ws.recv(), 60))
        if msg.get("type") == "return":
            return msg["data"]
        if events is not None:
            events.append(msg)


async def json_protocol(port, folder):
    out = {}
    async with websockets.connect(f"ws://127.0.0.1:{port}/", subprotocols=["webscan2"], max_size=None) as ws:
        out["init"] = (await call(ws, "LibKTZ_Init"))["err_code"]
        out["list"] = (await call(ws, "LibKTZ_GetDeviesList"))["message"]
        props = {"device-name": "QA410", "source": "ADF-Front", "resolution": 100, "mode": "gray",
                 "imagefmt": "jpg", "base64enc": True}
        out["set"] = (await call(ws, "LibKTZ_SetProperty", props))["err_code"]
        events = []
        out["scan"] = (await call(ws, "LibKTZ_AsynchronizeScan", None, events))["err_code"]
        while not events or events[-1].get("func") != "LIBKTZ_NOTIFY_END":
            events.append(json.loads(await asyncio.wait_for(ws.recv(), 60)))
        pages = [json.loads(e["data"]["message"]) for e in events if e["func"] == "LIBKTZ_NOTIFY_IMAGE_DONE"]
        out["pages"] = len(pages)
        same = 0
        for p in pages:
            with open(os.path.join(folder, p["name"]), "rb") as f:
                same += base64.b64decode(p["base64"]) == f.read()
        out["pages_equal"] = same
        out["end"] = events[-1]["data"]["notify_code"]
    # The one client has gone: the TLS port takes the next.
    async with websockets.connect(f"wss://127.0.0.1:{port + 10000}/", subprotocols=["webscan2"], ssl=TLS) as ws:
        out["tls_init"] = (await call(ws, "LibKTZ_Init"))["err_code"]
    return out


async def texts_until_close(uri, **kw):
    got = []
    async with websockets.connect(uri, subprotocols=["webktzscan"], max_size=None, **kw) as ws:
        try:
            while True:
                got.append(await asyncio.wait_for(ws.recv(), 30))
        except websockets.ConnectionClosed as e:
            return got, e.code
    return got, None


async def command_protocol(port, folder, name):
    out = {}
    texts, code = await texts_until_close(f"ws://127.0.0.1:{port}/GetFileList?filepath={folder}")
    out["listing"] = texts
    out["close_code"] = code
    path = os.path.join(folder, name)
    async with websockets.connect(f"wss://127.0.0.1:{port + 10000}/GetFileData?filename={path}",
                                  subprotocols=["webktzscan"], ssl=TLS, max_size=None) as ws:
        data = await asyncio.wait_for(ws.recv(), 30)
        with open(path, "rb") as f:
            out["file_equal"] = isinstance(data, bytes) and data == f.read()
    try:
        async with websockets.connect(f"ws://127.0.0.1:{port}/GetFileList?filepath={folder}",
                                      subprotocols=["webktzscan"], origin="http://evil.example"):
            out["foreign"] = "served"
    except websockets.InvalidStatusCode as e:
        out["foreign"] = e.status_code
    except (websockets.InvalidHandshake, OSError) as e:
        out["foreign"] = type(e).__name__
    return out


async def close_code_after(port, opcode, payload):
    """Sends one frame as it is given; the close code, or what came instead."""
    async with websockets.connect(f"ws://127.0.0.1:{port}/", subprotocols=["webscan2"]) as ws:
        await ws.write_frame(True, opcode, payload)
        try:
            return await asyncio.wait_for(ws.recv(), 30)
        except websockets.ConnectionClosed as e:
            return e.code


async def frame_rules(port):
    out = {}
    init = b'{"type":"call","func":"LibKTZ_Init"}'
    out["bad_utf8"] = await close_code_after(port, 0x1, init[:-1] + b',"x":"\xc3\x28"}')
    out["binary"] = await close_code_after(port, 0x2, init)
    async with websockets.connect(f"ws://127.0.0.1:{port}/", subprotocols=["webscan2"]) as first:
        out["first"] = (await call(first, "LibKTZ_Init"))["err_code"]
        async with websockets.connect(f"ws://127.0.0.1:{port}/", subprotocols=["webscan2"]) as second:
            await second.send(init.decode())
            out["second"] = json.loads(await asyncio.wait_for(second.recv(), 30))["data"]["err_code"]
            try:
                out["second_then"] = await asyncio.wait_for(second.recv(), 30)
            except websockets.ConnectionClosed as e:
                out["second_then"] = e.code
    return out


def main():
    mode, port = sys.argv[1], int(sys.argv[2])
    if mode == "json":
        result = asyncio.run(json_protocol(port, sys.argv[3]))
    elif mode == "frames":
        result = asyncio.run(frame_rules(port))
    else:
        result = asyncio.run(command_protocol(port, sys.argv[3], sys.argv[4]))
    print(json.dumps(result))


if __name__ == "__main__":
    main()
