#!/usr/bin/python3
"""WebSocket peer of the HTTP server tests (Debian's python3-websockets).

    websocket-client.py <url> [<origin>]

Connects, sending the Origin header only when one is given, and prints one line per event:
"OPEN", "REFUSED <status>" (handshake answered with another status), "FAILED <reason>",
"TEXT <message>" for every text received, and "CLOSED" at the end. A received text "close"
makes it close the connection itself.
"""
import asyncio
import sys

import websockets


async def main():
    url = sys.argv[1]
    origin = sys.argv[2] if len(sys.argv) > 2 else None
    try:
        connection = await websockets.connect(url, origin=origin, open_timeout=10)
    except websockets.exceptions.InvalidStatusCode as error:
        print("REFUSED", error.status_code, flush=True)
        return
    except Exception as error:  # the test reads what went wrong
        print("FAILED", repr(error), flush=True)
        return
    print("OPEN", flush=True)
    try:
        async for message in connection:
            print("TEXT", message, flush=True)
            if message == "close":
                await connection.close()
                break
    except websockets.exceptions.ConnectionClosed:
        pass
    print("CLOSED", flush=True)


asyncio.run(main())
