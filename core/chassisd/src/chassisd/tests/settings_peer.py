#!/usr/bin/python3
"""An independent WAMP peer (autobahn) for the daemon's device settings.

    settings_peer.py URL SETTING_URI

Subscribes to the setting, writes 9 (the test's handler commits it, which publishes it), reads
it back, and is refused 150. Exits 0 when every check held; prints what failed otherwise.
"""

import asyncio
import os
import sys

import txaio

txaio.use_asyncio()

from autobahn.asyncio.wamp import ApplicationRunner, ApplicationSession  # noqa: E402
from autobahn.wamp.exception import ApplicationError  # noqa: E402

sys.path.insert(0, os.path.join(os.environ["SONAVERA_TESTING_DIR"], "support"))
from peer_checks import check, verdict  # noqa: E402

TIMEOUT = 10.0


async def run(url, uri):
    loop = asyncio.get_event_loop()
    joined = loop.create_future()

    class Session(ApplicationSession):
        def onJoin(self, details):
            joined.set_result(self)

    await ApplicationRunner(url, "sonavera").run(Session, start_loop=False)
    session = await asyncio.wait_for(joined, TIMEOUT)

    published = loop.create_future()
    await session.subscribe(lambda value: published.done() or published.set_result(value), uri)
    await session.call(uri, ["set", 9])
    check(await asyncio.wait_for(published, TIMEOUT) == 9, "the committed value is published")
    check(await session.call(uri, ["get"]) == 9, "the setting reads the committed value")
    try:
        await session.call(uri, ["set", 150])
        check(False, "150 refused")
    except ApplicationError as error:
        check(error.error == "wamp.error.invalid_argument", "150 refused as an invalid argument, not " + error.error)
    session.leave()


def main():
    txaio.start_logging(level="warn")
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    txaio.config.loop = loop
    try:
        loop.run_until_complete(asyncio.wait_for(run(sys.argv[1], sys.argv[2]), 60))
    except Exception as error:  # anything unexpected fails the run with its description
        check(False, "%r" % (error,))
    sys.exit(verdict())


main()
