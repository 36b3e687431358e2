#!/usr/bin/python3
"""An independent peer for UDP host discovery.

    discovery_peer.py PORT DEVICE_ID SYSTEM_ID

Sends, from one socket to 127.0.0.1:PORT, requests the server must ignore (bad format, bad
version, bad type, a datagram longer than 1024 bytes) and then a valid request; the first answer
must be the valid request's, with exactly the four members and the expected ids, written with an
indent of two blanks and sorted keys, and sent from the server's port.
Exits 0 when every check held.
"""

import json
import os
import socket
import sys

sys.path.insert(0, os.path.join(os.environ["SONAVERA_TESTING_DIR"], "support"))
from peer_checks import check, verdict  # noqa: E402

port, device_id, system_id = int(sys.argv[1]), sys.argv[2], sys.argv[3]

ignored = [
    b"not json at all",
    b'["hostDiscoveryRequestType", "host"]',
    json.dumps({"hostDiscoveryRequestType": "host"}).encode(),
    json.dumps({"hostDiscoveryVersion": 1}).encode(),
    json.dumps({"hostDiscoveryRequestType": "host", "hostDiscoveryVersion": 2}).encode(),
    json.dumps({"hostDiscoveryRequestType": "host", "hostDiscoveryVersion": "1"}).encode(),
    json.dumps({"hostDiscoveryRequestType": "Host", "hostDiscoveryVersion": 1}).encode(),
    json.dumps({"hostDiscoveryRequestType": "host", "hostDiscoveryVersion": 1, "padding": "x" * 1500}).encode(),
]
valid = json.dumps({"hostDiscoveryRequestType": "host", "hostDiscoveryVersion": 1.0, "extra": [1]}).encode()

sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sock.settimeout(60)
for datagram in ignored:
    sock.sendto(datagram, ("127.0.0.1", port))
sock.sendto(valid, ("127.0.0.1", port))
try:
    payload, source = sock.recvfrom(4096)
except socket.timeout:
    print("FAILED: no answer", flush=True)
    sys.exit(1)

text = payload.decode("utf8")
answer = json.loads(text)
check(answer == {"deviceId": device_id, "hostDiscoveryResponseType": "host", "hostDiscoveryVersion": 1,
                 "systemId": system_id}, "the four-member answer: %r" % (answer,))
check(text == json.dumps(answer, indent=2, sort_keys=True, ensure_ascii=False), "indent 2, sorted keys: %r" % text)
check(source == ("127.0.0.1", port), "answered from the server's port: %r" % (source,))

# Nothing else arrives: the ignored requests got no answer.
sock.settimeout(0.2)
try:
    extra, _ = sock.recvfrom(4096)
    check(False, "an ignored request was answered: %r" % extra)
except socket.timeout:
    pass

sys.exit(verdict())
