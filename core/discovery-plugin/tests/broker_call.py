#!/usr/bin/python3
"""An independent WAMP peer (autobahn) that calls procedures of the router on 127.0.0.1:55555.

    broker_call.py PROCEDURE [JSON] [PROCEDURE [JSON] ...]

Calls each procedure in turn with its JSON argument (none when the argument is "-" or missing at
the end) and prints one line per call: "ok RESULT" (compact JSON) or "error URI". Exits 0 when it
could join the realm "sonavera", 1 otherwise.
"""

import asyncio
import json
import sys

import txaio

txaio.use_asyncio()

from autobahn.asyncio.wamp import ApplicationRunner, ApplicationSession  # noqa: E402
from autobahn.wamp.exception import ApplicationError  # noqa: E402

calls = []
arguments = sys.argv[1:]
while arguments:
    procedure = arguments.pop(0)
    value = arguments.pop(0) if arguments else "-"
    calls.append((procedure, None if value == "-" else json.loads(value)))
joined = False


class Session(ApplicationSession):
    async def onJoin(self, details):
        global joined
        joined = True
        for procedure, value in calls:
            try:
                args = [] if value is None else [value]
                result = await asyncio.wait_for(self.call(procedure, *args), 20)
                print("ok", json.dumps(result, separators=(",", ":"), sort_keys=True), flush=True)
            except ApplicationError as error:
                print("error", error.error, flush=True)
        self.leave()

    def onDisconnect(self):
        asyncio.get_event_loop().stop()


ApplicationRunner("ws://127.0.0.1:55555", "sonavera").run(Session)
sys.exit(0 if joined else 1)
