#!/usr/bin/python3
"""A second host on the discovery port, written apart from the library.

    discovery_responder.py PORT SYSTEM_ID DEVICE_ID LOG [FOREIGN]

Binds UDP PORT on every address (sharing it with a router's discovery server) and answers every
host discovery request with the given ids; the first FOREIGN answers (default 0) carry the system
id "other-household" instead. Appends to LOG "ready" once bound and, for every request,
"request <monotonic seconds> <system id answered>".
"""

import json
import socket
import sys
import time

port, system_id, device_id, log_path = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
foreign = int(sys.argv[5]) if len(sys.argv) > 5 else 0

sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
sock.bind(("0.0.0.0", port))

log = open(log_path, "a", buffering=1)
log.write("ready\n")
while True:
    payload, source = sock.recvfrom(4096)
    try:
        request = json.loads(payload)
    except ValueError:
        continue
    if not isinstance(request, dict) or request.get("hostDiscoveryRequestType") != "host":
        continue
    answered = "other-household" if foreign > 0 else system_id
    foreign -= 1
    log.write("request %.6f %s\n" % (time.monotonic(), answered))
    answer = {"deviceId": device_id, "hostDiscoveryResponseType": "host", "hostDiscoveryVersion": 1,
              "systemId": answered}
    sock.sendto(json.dumps(answer, indent=2, sort_keys=True).encode(), source)
