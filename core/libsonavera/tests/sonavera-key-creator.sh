#!/usr/bin/env bash
# sonavera-key-creator: creates the device key pair once, keeps a pair that fits, replaces one that
# does not, and logs SIGINT instead of dying of it. Runs in the sandbox with a /dev/log of its own.
# ctest: sandbox
source "$SONAVERA_TESTING_DIR/testlib.sh"

tool=$SONAVERA_BUILD_DIR/core/libsonavera/tools/sonavera-key-creator
keys=/var/sonavera-1.0
out=$SANDBOX_DIR/run

# /dev becomes an overlay inside the sandbox, so /dev/log can be the test's socket; the host's
# /dev stays as it is.
mkdir -p "$SANDBOX_DIR/dev-upper" "$SANDBOX_DIR/dev-work"
mount -t overlay overlay -o "lowerdir=/dev,upperdir=$SANDBOX_DIR/dev-upper,workdir=$SANDBOX_DIR/dev-work" /dev

# run_tool [--pending-sigint]: runs the tool with /dev/log bound; its exit status is returned,
# its standard error lands in $out.stderr and its syslog datagrams, one a line, in $out.syslog.
run_tool() {
  /usr/bin/python3 - "$out" "$tool" "$@" <<'EOF'
import os, socket, subprocess, sys
out, tool = sys.argv[1], sys.argv[2]
command = [tool]
if "--pending-sigint" in sys.argv[3:]:
    # SIGINT blocked and already pending when the tool starts: both survive exec.
    command = ["/usr/bin/python3", "-c",
               "import os, signal, sys\n"
               "signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT})\n"
               "os.kill(os.getpid(), signal.SIGINT)\n"
               "os.execv(sys.argv[1], sys.argv[1:])", tool]
try:
    os.unlink("/dev/log")
except FileNotFoundError:
    pass
log = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
log.bind("/dev/log")
with open(out + ".stderr", "wb") as err:
    status = subprocess.call(command, stderr=err)
log.setblocking(False)
lines = []
while True:
    try:
        lines.append(log.recv(65536).decode())
    except BlockingIOError:
        break
log.close()
os.unlink("/dev/log")
with open(out + ".syslog", "w") as f:
    f.writelines(line + "\n" for line in lines)
sys.exit(status)
EOF
}

# "<priority>" and the text of every syslog line, time stamps and process ids left out.
syslog_lines() {
  sed -E 's/^(<[0-9]+>).*sonavera-key-creator\[[0-9]+\]: /\1 /' "$out.syslog"
}

pair_fits() {
  openssl pkey -in "$keys/private.pem" -pubout 2>/dev/null | cmp -s - "$keys/public.pem" && echo yes || echo no
}

# First run: no keys yet.
rm -rf "$keys"
run_tool; expect_eq "first run status" 0 $?
expect_eq "first run syslog" "<13> creating new keys" "$(syslog_lines)"
expect_eq "first run stderr copy" 1 "$(grep -cE '^sonavera-key-creator\[[0-9]+\]: creating new keys$' "$out.stderr")"
expect_eq "pair fits" yes "$(pair_fits)"
expect_eq "private key mode" 600 "$(stat -c %a "$keys/private.pem")"
expect_eq "private key form" "-----BEGIN RSA PRIVATE KEY-----" "$(head -1 "$keys/private.pem")"
expect_eq "public key form" "-----BEGIN PUBLIC KEY-----" "$(head -1 "$keys/public.pem")"
expect_eq "no temporary files" "private.pem public.pem" "$(ls "$keys" | xargs)"

# Second run: the pair is kept untouched.
before=$(stat -c '%i %Y %s' "$keys/public.pem" "$keys/private.pem"; sha256sum "$keys"/*.pem)
run_tool; expect_eq "second run status" 0 $?
expect_eq "second run syslog" "<13> using existing keys" "$(syslog_lines)"
expect_eq "keys unchanged" "$before" "$(stat -c '%i %Y %s' "$keys/public.pem" "$keys/private.pem"; sha256sum "$keys"/*.pem)"

# A public key of another pair: the pair is replaced by one that fits.
openssl genpkey -quiet -algorithm RSA -pkeyopt rsa_keygen_bits:1024 2>/dev/null | openssl pkey -pubout >"$keys/public.pem"
old_private=$(sha256sum <"$keys/private.pem")
run_tool; expect_eq "mismatch run status" 0 $?
expect_eq "mismatch run syslog" "<13> creating new keys" "$(syslog_lines)"
expect_eq "mismatch warned" 1 "$(grep -c "tools_rsa_load_keys: keys don't fit together" "$out.stderr")"
expect_eq "replaced pair fits" yes "$(pair_fits)"
[[ "$(sha256sum <"$keys/private.pem")" != "$old_private" ]]; expect_eq "private key replaced" 0 $?

# Files too short to be keys count as no keys.
printf 'short' >"$keys/public.pem"
run_tool; expect_eq "short key run status" 0 $?
expect_eq "short key syslog" "<13> creating new keys" "$(syslog_lines)"
expect_eq "short key replaced" yes "$(pair_fits)"

# SIGINT is logged, not obeyed.
run_tool --pending-sigint; expect_eq "SIGINT run status" 0 $?
expect_eq "SIGINT run syslog" "<14> received signal 2
<13> using existing keys" "$(syslog_lines)"

finish_tests
