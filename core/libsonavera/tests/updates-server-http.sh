#!/usr/bin/env bash
# ctest: net
# sonavera-updates-server's HTTP interface, with curl as the client and bsdtar as the judge of what
# a member holds: routes and statuses, members by name only, a member that breaks off, clients
# that leave early, the limits on reader threads, and the command line. Peers on plain sockets
# (testing/support, tests/updates_server_readers_peer.py) try it as a hostile device would:
# request bodies, requests that never end under a lowered descriptor limit, clients that never
# read, clients that keep their connections or hold many, heads framed two ways; and one
# (tests/updates_server_steady_peer.py) as a busy device that asks again as soon as it has an
# answer, on as many connections as it may use.
source "$SONAVERA_TESTING_DIR/testlib.sh"

server=$SONAVERA_BUILD_DIR/core/libsonavera/tools/sonavera-updates-server
export LD_LIBRARY_PATH=$SONAVERA_BUILD_DIR/core/discovery-plugin
work=$SANDBOX_DIR/http
files=$work/files
mkdir -p "$files/dir" "$files/one" "$files/two"
base=http://127.0.0.1:55553
support=$SONAVERA_TESTING_DIR/support
running=""
# Options the next serve starts the server with, before the archive.
server_options=()
slow=()
trap 'kill $running "${slow[@]}" 2>/dev/null' EXIT
# Freed memory that AddressSanitizer holds back would count as the server's.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=4

# serve ARCHIVE [prlimit options...]: starts the server on it and waits until HEAD "/" answers.
serve() {
  local archive=$1
  shift
  # Its warnings on standard error, where the checks read them.
  if (($#)); then
    SONAVERA_LOG_TARGET=stderr prlimit "$@" -- "$server" "${server_options[@]}" "$archive" 2>"$work/server.err" &
  else
    SONAVERA_LOG_TARGET=stderr "$server" "${server_options[@]}" "$archive" 2>"$work/server.err" &
  fi
  running=$!
  for _ in $(seq 300); do
    [[ $(curl -s -o /dev/null -w '%{http_code}' -I $base/) == 204 ]] && return 0
    sleep 0.1
  done
  fail "the server does not answer: $(cat "$work/server.err")"
}

# Ends the running server with SIGTERM and expects status 0.
stop_server() {
  kill -TERM $running
  wait $running
  expect_eq "$1: status after SIGTERM" 0 $?
  running=""
}

# status NAME EXPECTED CURL-ARGS...: the HTTP status curl reports.
status() {
  local name=$1 expected=$2
  shift 2
  expect_eq "$name" "$expected" "$(curl -s -o /dev/null -w '%{http_code}' "$@")"
}

# member ARCHIVE NAME [PATH]: GET of PATH (default "/NAME") gives 200 and what bsdtar extracts of
# NAME (the first entry of that name).
member() {
  local archive=$1 name=$2 path=${3:-/$2}
  local code
  code=$(curl -s --path-as-is -o "$work/body" -w '%{http_code}' "$base$path")
  bsdtar -xOPf "$archive" --fast-read "$name" >"$work/expected"
  if [[ $code == 200 ]] && cmp -s "$work/body" "$work/expected"; then
    pass
  else
    fail "GET $path: status $code, $(stat -c %s "$work/body") bytes, expected $(stat -c %s "$work/expected") of member $name"
  fi
}

head -c 16384 /dev/urandom >"$files/small.bin"
head -c 300000 /dev/urandom >"$files/dir/nested.bin"
: >"$files/empty.bin"
echo first >"$files/one/same.bin"
echo second >"$files/two/same.bin"
echo absolute >"$files/a"
echo outside >"$work/outside.bin"

# One archive of every kind of entry: nested, empty, twice the same name, an absolute name.
archive=$work/update.tar
bsdtar -cf "$work/plain.tar" -C "$files" small.bin dir empty.bin -C "$files/one" same.bin -C "$files/two" same.bin
bsdtar -c -P -s '|^|/|' -f "$work/absolute.tar" -C "$files" a
bsdtar -cf "$archive" @"$work/plain.tar" @"$work/absolute.tar"
serve "$archive"

status "HEAD / answers 204" 204 -I $base/
status "HEAD /x answers 501" 501 -I $base/x
status "POST / answers 501" 501 -X POST $base/
status "PUT /small.bin answers 501" 501 -X PUT $base/small.bin
status "GET / asks for the empty name" 404 $base/
status "an empty member answers 404" 404 $base/empty.bin
status "a missing member answers 404" 404 $base/missing.bin
status "a directory is no member" 404 $base/dir/
member "$archive" small.bin
member "$archive" dir/nested.bin
member "$archive" same.bin
expect_eq "of two same-named entries the first is served" first "$(curl -s $base/same.bin)"
member "$archive" /a //a
status "/a asks for the member a, which is none" 404 $base/a
headers=$(curl -s -D - -o /dev/null $base/small.bin | tr -d '\r')
if grep -qi '^transfer-encoding: chunked$' <<<"$headers" && ! grep -qi '^content-length:' <<<"$headers"; then
  pass
else
  fail "a member goes out chunked: $headers"
fi

# Names are looked up in the archive only: nothing beside it is ever read. A path answers 404, a
# member of the archive, or libsoup's 400 for a path it refuses to take apart.
for path in /../outside.bin /../../outside.bin /dir/../small.bin /dir%2Fnested.bin /%2E%2E/outside.bin \
  "/%2E%2E%2Foutside.bin" /./small.bin; do
  code=$(curl -s --path-as-is -o "$work/body" -w '%{http_code}' "$base$path")
  if cmp -s "$work/body" "$work/outside.bin"; then
    fail "GET $path read a file outside the archive"
  elif [[ $code == 404 || $code == 400 ]] ||
    { [[ $code == 200 ]] && { cmp -s "$work/body" "$files/small.bin" || cmp -s "$work/body" "$files/dir/nested.bin"; }; }; then
    pass
  else
    fail "GET $path: status $code"
  fi
done
status "the server serves on" 204 -I $base/

# The server takes no request body: one is refused with 413 before any of it is read, whether its
# length is given or it comes in chunks, and the server's resident size stays bounded.
/usr/bin/python3 "$support/body_limit_peer.py" $running 55553 "POST / length 134217728 413" \
  "GET /small.bin length 134217728 413" "GET /small.bin chunked 134217728 413" "GET /small.bin length 1 413" \
  "HEAD / chunked 1 413" "GET /small.bin length 0 200" >"$work/bodies" 2>&1
expect_eq "request bodies: peer checks" "0 all checks passed" "$? $(tail -n1 "$work/bodies")"
cat "$work/bodies"
grep -q "Updates server: refused a request whose body would pass the limit of 0 bytes" "$work/server.err" ||
  fail "request bodies: no warning in the server's log"
member "$archive" small.bin

# A directory entry of the requested name is skipped for the regular file after it.
printf '#mtree\nsame type=dir mode=0755\n' | bsdtar --format=newc -cf "$work/dir.cpio" @-
printf '#mtree\nsame type=file mode=0644 contents=%s\n' "$files/one/same.bin" | bsdtar --format=newc -cf "$work/file.cpio" @-
bsdtar --format=newc -cf "$work/update.cpio" @"$work/dir.cpio" @"$work/file.cpio"
stop_server "tar"
serve "$work/update.cpio"
expect_eq "the file after a directory of its name" first "$(curl -s $base/same)"
stop_server "cpio"

# A compressed member that breaks off: the transfer fails instead of ending as if whole, and the
# server serves on.
head -c 3000000 /dev/urandom >"$files/large.bin"
bsdtar -czf "$work/whole.tar.gz" -C "$files" large.bin small.bin
head -c 1500000 "$work/whole.tar.gz" >"$work/broken.tar.gz"
serve "$work/broken.tar.gz"
curl -s -o "$work/body" -w '%{http_code}' $base/large.bin >"$work/code"
result=$?
expect_eq "a broken member starts as 200" 200 "$(cat "$work/code")"
if ((result != 0)) && (($(stat -c %s "$work/body") < 3000000)); then
  pass
else
  fail "a broken member: curl status $result with $(stat -c %s "$work/body") bytes"
fi
status "the server serves on after a broken member" 204 -I $base/
stop_server "broken archive"

# Clients that leave in the middle of a member release their readers: far more than the limit of
# readers leave one after the other, and the server still serves whole members afterwards.
head -c 8000000 /dev/zero >"$files/zeros.bin"
bsdtar -cf "$archive" -C "$files" zeros.bin small.bin
serve "$archive"
for _ in $(seq 20); do
  curl -s -o /dev/null --limit-rate 50k --max-time 0.5 $base/zeros.bin
done
status "the server serves on after clients left" 204 -I $base/
member "$archive" small.bin
member "$archive" zeros.bin

# Sixteen readers at once at most: of 17 slow clients one gets 503 at once. They come from five
# addresses, as one address may hold only four readers.
slow=()
for i in $(seq 17); do
  curl -s -o /dev/null -w '%{http_code}' --interface 127.0.0.$(((i + 3) / 4)) --limit-rate 2k $base/zeros.bin \
    >"$work/slow.$i" &
  slow+=($!)
done
refused=0
for _ in $(seq 600); do
  refused=$(cat "$work"/slow.* | grep -c 503 || true)
  ((refused > 0)) && break
  sleep 0.1
done
sleep 1
expect_eq "one of 17 slow clients is refused" 1 "$(cat "$work"/slow.* | grep -o 503 | wc -l)"
expect_eq "the other 16 are still being served" 16 "$(find "$work" -name 'slow.*' -empty | wc -l)"
expect_eq "sixteen reader threads, no more" 16 "$(grep -lx 'archive reader' /proc/$running/task/*/comm | wc -l)"
kill "${slow[@]}" 2>/dev/null
wait "${slow[@]}" 2>/dev/null
wait_readers() {
  for _ in $(seq 300); do
    [[ $(curl -s -o /dev/null -w '%{http_code}' $base/small.bin) == 200 ]] && return 0
    sleep 0.1
  done
  return 1
}
wait_readers
member "$archive" small.bin

# Clients that never read: one address holds at most four readers and its fifth GET gets 503 at
# once while another address is served; sixteen such clients from four addresses hold every
# reader until their responses, stuck for 30 s, are closed, and a fifth address is served then.
/usr/bin/python3 "$SONAVERA_SOURCE_DIR/core/libsonavera/tests/updates_server_readers_peer.py" 55553 /zeros.bin \
  /small.bin "$(stat -c %s "$files/small.bin")" >"$work/readers" 2>&1
expect_eq "clients that never read: peer checks" "0 all checks passed" "$? $(tail -n1 "$work/readers")"
cat "$work/readers"
status "the server serves on after clients that never read" 204 -I $base/
member "$archive" small.bin

# Four clients from one address, each asking again as soon as its whole answer arrived, are never
# refused: a reader's place is let go before its client has the whole answer. The peer holds back
# the return of the reader threads' close() (strace; the server keeps the sixteen threads started
# above), so a place let go only after the reader closed its end of the pipe would be refused.
/usr/bin/python3 "$SONAVERA_SOURCE_DIR/core/libsonavera/tests/updates_server_steady_peer.py" 55553 $running \
  /small.bin "$files/small.bin" >"$work/steady" 2>&1
expect_eq "clients that ask again at once: peer checks" "0 all checks passed" "$? $(tail -n1 "$work/steady")"
cat "$work/steady"
stop_server "slow clients"

# Connections that never end their request, more than the server has descriptors for (64), from
# eight other devices: another client is served meanwhile, the server closes them all, and later
# clients are served.
serve "$archive" --nofile=64:64
/usr/bin/python3 "$support/slow-http-client.py" --from=127.0.0.2,127.0.0.3,127.0.0.4,127.0.0.5,127.0.0.6,127.0.0.7,127.0.0.8,127.0.0.9 \
  55553 100 >"$work/unfinished" 2>&1 &
slow=($!)
for _ in $(seq 600); do grep -q '^OPEN ' "$work/unfinished" && break; sleep 0.1; done
expect_eq "unfinished requests: all open" "OPEN 100" "$(grep '^OPEN ' "$work/unfinished")"
status "a client is served while they are held" 204 --max-time 20 -I $base/
wait "${slow[@]}"
slow=()
expect_eq "unfinished requests: the server closed them all" "ALL CLOSED" "$(tail -n1 "$work/unfinished")"
for i in $(seq 10); do
  status "a later client $i is served" 200 --max-time 20 $base/small.bin
done
member "$archive" small.bin
grep -q "Updates server: closed the oldest connection with an unfinished request\|Updates server: refused a connection" \
  "$work/server.err" || fail "unfinished requests: no warning in the server's log"
stop_server "unfinished requests"

# Clients that ask to keep their connections, and heads that frame their bodies two ways
# (testing/support/guard_peer.py): each answered once on a connection of its own, which closes
# after it, and no descriptor stays behind. Clients that reset their connections right after
# sending cost no line in the log. Then, under 64 descriptors, one address holds at most a quarter
# of what is left for connections while another is served, and what the refused connections sent
# reaches no handler (with -d the server tells each GET it serves).
serve "$archive"
for rows in "keepalive 1000 /small.bin 200" "framing /small.bin" "reset 500 /small.bin"; do
  # shellcheck disable=SC2086
  /usr/bin/python3 "$support/guard_peer.py" $running 55553 $rows >"$work/guard" 2>&1
  expect_eq "${rows%% *}: peer checks" "0 all checks passed" "$? $(tail -n1 "$work/guard")"
  cat "$work/guard"
done
member "$archive" small.bin
# The server's own warnings start with the guard's name; anything else is a library's.
expect_eq "clients that reset: no warning or critical of a library in the log" "" \
  "$(grep -E '\| (warning|critical|error) +\|' "$work/server.err" | grep -v 'Updates server: ')"
stop_server "kept-alive clients"
server_options=(-d)
serve "$archive" --nofile=64:64
server_options=()
/usr/bin/python3 "$support/guard_peer.py" $running 55553 address /small.bin >"$work/guard" 2>&1
expect_eq "one address's share: peer checks" "0 all checks passed" "$? $(tail -n1 "$work/guard")"
cat "$work/guard"
expect_eq "one address's share: one warning" 1 "$(grep -c 'Updates server: refused a connection from 127.0.0.3' "$work/server.err")"
expect_eq "one address's share: only the other address's GET was served" 1 \
  "$(grep -c "^GET request for 'small.bin'" "$work/server.err")"
stop_server "one address's share"

# The command line.
expect_run "no file name" 1 "" "Usage: $server <filename>" -- "$server"
expect_run "a bad option" 1 "" "Unknown option --bogus" -- "$server" --bogus "$archive"
expect_run "no archive" 1 "" "Unable to open archive: Failed to open '$work/missing.tar'" -- "$server" "$work/missing.tar"
echo "not an archive" >"$work/text"
expect_run "not an archive" 1 "" "*" -- "$server" "$work/text"
if grep -q '^Unable to open archive: ' <<<"$("$server" "$work/text" 2>&1)"; then pass; else fail "not an archive: no message"; fi

finish_tests
