#!/usr/bin/env bash
# The simulated microcontroller on its own: the start-up and flashing exchanges the daemon and the
# flasher rely on, the bootloader's refusals and the control commands, driven by a small client.
source "$SONAVERA_TESTING_DIR/testlib.sh"

work=$(mktemp -d)
cleanup() {
  [[ -n "${sim_pid:-}" ]] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

"$SONAVERA_TESTING_DIR/mcu-sim" --mode bootloader --log "$work/log" --control "$work/control" \
  --link "$work/tty" --component 2=4.5.6 --hardware-type 19 >"$work/out" &
sim_pid=$!
for _ in $(seq 600); do [[ -s "$work/out" ]] && break; sleep 0.1; done
expect_eq "prints the slave path" "$(readlink "$work/tty")" "$(head -1 "$work/out")"

/usr/bin/python3 - "$work/tty" "$work/control" "$work/log" >"$work/client" 2>&1 <<'PY'
import hashlib, os, select, struct, sys, termios, time, tty

fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)
tty.setraw(fd)
control = sys.argv[2]
buffer = bytearray()
tid = 0

def frame(t, i, v, payload=b"", transaction=None):
    global tid
    if transaction is None:
        transaction, tid = tid, (tid + 1) & 0xFF
    h = bytearray(struct.pack("<BBHIBBH", 0x55, t, i, v & 0xFFFFFFFF, transaction, 0, len(payload)))
    h[9] = (-(sum(h[1:9]) + sum(h[10:12]) + sum(payload))) & 0xFF
    return bytes(h) + payload

def read_frame(timeout=2.0):
    end = time.monotonic() + timeout
    while True:
        start = buffer.find(0x55)
        if start >= 0:
            del buffer[:start]
            if len(buffer) >= 12:
                _, t, i, v, x, c, n = struct.unpack_from("<BBHIBBH", buffer)
                if len(buffer) >= 12 + n:
                    payload = bytes(buffer[12:12 + n])
                    assert (sum(buffer[1:12]) + sum(payload)) & 0xFF == 0, "bad checksum from the simulator"
                    del buffer[:12 + n]
                    return t, i, v, x, payload
        left = end - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            return None
        buffer.extend(os.read(fd, 4096))

def exchange(t, i, v, payload=b"", expect=1):
    """Sends a packet and returns (ack status, [notifications]), acknowledging each notification.

    Waits generously for the acknowledgement and the expected notifications (the machine may be
    busy), then briefly for any unexpected extra one."""
    data = frame(t, i, v, payload)
    os.write(fd, data)
    ack, notes = None, []
    while True:
        got = read_frame(10.0 if ack is None or len(notes) < expect else 0.15)
        if got is None:
            return ack, notes
        gt, gi, gv, gx, gp = got
        if gi == 0:
            assert gx == data[8], "ack for another transaction"
            ack = gv
        else:
            notes.append((gt, gi, gv, gp))
            os.write(fd, frame(2, 0, 0, transaction=gx))

def say(name, value):
    print("%s=%s" % (name, value))

ack, notes = exchange(1, 0xFFFC, 0)
say("bootloader-sync", (ack, [n[1] for n in notes]))
ack, notes = exchange(0, 17, 30)
say("bootloader-refuses", (ack, [(n[1], hex(n[2])) for n in notes]))
ack, notes = exchange(2, 12, 0, expect=0)
say("start-application", (ack, notes))
ack, notes = exchange(1, 0xFFFC, 0)
say("application-sync", (ack, [n[1] for n in notes]))
ack, notes = exchange(1, 1, 0)
say("hardware-id", hex(notes[0][2]))
ack, notes = exchange(1, 2, 0)
say("firmware", hex(notes[0][2]))
ack, notes = exchange(1, 148, 2)
say("component-version", hex(notes[0][2]))
ack, notes = exchange(1, 131, 0)
say("start-up-query", (ack, [(n[1], n[2]) for n in notes]))
ack, notes = exchange(0, 80, 2)
say("power-state", (ack, [(n[1], n[2]) for n in notes]))
ack, notes = exchange(1, 144, 2)
say("checksum-before", (notes[0][2], notes[0][3].hex()))

image = bytes((i * 7) & 0xFF for i in range(1000))
digest = hashlib.sha256(image).digest()
ack, notes = exchange(2, 145, 2, struct.pack("<I", len(image)) + digest)
say("prepare", (ack, [(n[1], n[2]) for n in notes]))
chunks = []
for offset in range(0, len(image), 256):
    ack, notes = exchange(2, 146, 2, image[offset:offset + 256])
    chunks.append((ack, [(n[1], n[2]) for n in notes]))
say("chunks", chunks)
ack, notes = exchange(2, 146, 2, bytes(300), expect=0)
say("oversize-chunk", ack)
ack, notes = exchange(2, 147, 2)
say("reset", (ack, [(n[1], n[2]) for n in notes]))
ack, notes = exchange(1, 144, 2)
say("checksum-after", notes[0][3] == digest)

with open(control, "w") as c:
    c.write("fail 1 1\n")
end = time.monotonic() + 10
while time.monotonic() < end and "ctl fail 1 1" not in open(sys.argv[3]).read():
    time.sleep(0.02)
ack, notes = exchange(0, 17, 30)
say("failed-set", (ack, [(n[1], hex(n[2])) for n in notes]))
# A fault limited to one command spares the others and waits for that one.
with open(control, "w") as c:
    c.write("only 16\nbusy 1\n")
end = time.monotonic() + 10
while time.monotonic() < end and "ctl busy 1" not in open(sys.argv[3]).read():
    time.sleep(0.02)
ack, notes = exchange(0, 17, 32)
say("only-other", (ack, [(n[1], n[2]) for n in notes]))
ack, notes = exchange(0, 16, 1, expect=0)
say("only-faulty", (ack, notes))
with open(control, "w") as c:
    c.write("only off\n")
# The display: texts decoded by the offsets of the value, updates withheld until a pass.
def display_text(text):
    return bytes(ord(c) - 0x20 for c in text)
ack, notes = exchange(0, 256, 1 | 2 << 8 | 5 << 16, display_text("40Vol"))
say("display-texts", (ack, [(n[1], n[2]) for n in notes]))
ack, notes = exchange(0, 256, 0 | 0 << 8 | 0 << 16, display_text("Press minus"))
ack, notes = exchange(0, 257, 7 | 0 << 8 | 60 << 16 | 20 << 24, expect=0)
say("display-update", (ack, notes))
def control_and_wait(command):
    with open(control, "w") as c:
        c.write(command + "\n")
    end = time.monotonic() + 10
    while time.monotonic() < end and "ctl " + command not in open(sys.argv[3]).read():
        time.sleep(0.02)
control_and_wait("display-pass")
got = read_frame(10.0)
os.write(fd, frame(2, 0, 0, transaction=got[3]))
say("display-pass", (got[1], got[2]))
control_and_wait("display-pass auto 100")
ack, notes = exchange(0, 257, 8, expect=1)
say("display-auto", (ack, [(n[1], n[2]) for n in notes]))
ack, notes = exchange(0, 256, 1 << 8 | 9 << 16, display_text("1Vol"), expect=1)
ack, notes = exchange(0, 256, 1 << 8 | 2 << 16, display_text("1Vol"), expect=1)
say("display-bad", ack)
damaged = bytearray(frame(0, 17, 31))
damaged[9] ^= 1  # the checksum byte
os.write(fd, bytes(damaged))
say("damaged", read_frame(10.0)[2])
PY
out=$(cat "$work/client")
get() { grep "^$1=" <<<"$out" | cut -d= -f2-; }

expect_eq "bootloader answers sync" "(0, [65534])" "$(get bootloader-sync)"
expect_eq "bootloader refuses a property with a wrong-state error" "(0, [(65520, '0x110003')])" "$(get bootloader-refuses)"
expect_eq "start application" "(0, [])" "$(get start-application)"
expect_eq "application answers sync" "(0, [65533])" "$(get application-sync)"
expect_eq "hardware id" "0x307" "$(get hardware-id)"
expect_eq "firmware" "0x1020003" "$(get firmware)"
expect_eq "component version" "0x6050402" "$(get component-version)"
expect_eq "start-up query" "(0, [(131, 0)])" "$(get start-up-query)"
expect_eq "power state echoed" "(0, [(80, 2)])" "$(get power-state)"
expect_eq "checksum before" "(2, '$(printf '0%.0s' $(seq 64))')" "$(get checksum-before)"
expect_eq "prepare" "(0, [(145, 2)])" "$(get prepare)"
expect_eq "chunks" "[(0, [(146, 2)]), (0, [(146, 2)]), (0, [(146, 2)]), (0, [(146, 2)])]" "$(get chunks)"
expect_eq "oversize chunk" "6" "$(get oversize-chunk)"
expect_eq "reset" "(0, [(147, 2)])" "$(get reset)"
expect_eq "checksum after flashing" "True" "$(get checksum-after)"
expect_eq "failed set" "(0, [(65520, '0x1001100')])" "$(get failed-set)"
expect_eq "a fault for another command" "(0, [(17, 32)])" "$(get only-other)"
expect_eq "the fault's own command" "(7, [])" "$(get only-faulty)"
expect_eq "damaged packet" "1" "$(get damaged)"
expect_eq "display texts echoed" "(0, [(256, 328193)])" "$(get display-texts)"
expect_eq "display update withheld" "(0, [])" "$(get display-update)"
expect_eq "display pass of the last update" "(257, 7)" "$(get display-pass)"
expect_eq "automatic pass of a scrolling text" "(0, [(257, 8)])" "$(get display-auto)"
expect_eq "display texts logged" "1" "$(grep -c 'event display texts \[Vol\]\[\]\[40\] 1$' "$work/log")"
expect_eq "scrolling texts logged" "1" "$(grep -c 'event display texts \[\]\[Press minus\]\[\] 0$' "$work/log")"
expect_eq "display update logged" "1" "$(grep -c 'event display update 7 0 60 20$' "$work/log")"
expect_eq "offsets beyond the texts" "1" "$(grep -c 'event display bad-texts' "$work/log")"
expect_eq "offsets in order" "1" "$(grep -c 'event display texts \[V\]\[ol\]\[1\] 0$' "$work/log")"
expect_eq "log line" "1" "$(grep -c ' rx Set Volume value=30 tid=1 len=0$' "$work/log")"
expect_eq "flash logged" "1" "$(grep -c 'event flashed component=2 size=1000' "$work/log")"
((_tests_failed)) && cat "$work/client" >&2

kill "$sim_pid"
wait "$sim_pid"
sim_pid=
expect_eq "link removed on exit" "no" "$([[ -L "$work/tty" ]] && echo yes || echo no)"
finish_tests
