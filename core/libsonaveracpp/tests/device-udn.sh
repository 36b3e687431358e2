#!/usr/bin/env bash
# Persistent UDNs: created by the first program run, the same in every later run of the sandbox.
# ctest: sandbox
source "$SONAVERA_TESTING_DIR/testlib.sh"

tool=$SONAVERA_BUILD_DIR/testing/device-udn/device-udn
dir=/var/sonavera-1.0/udn
udn_pattern='^uuid:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$'

rm -rf "$dir"
first=$("$tool")
expect_eq "four roles" 4 "$(grep -cE "^(renderer|config-service|meta-server|master-process)=uuid:" <<<"$first")"
expect_eq "four distinct UDNs" 4 "$(cut -d= -f2 <<<"$first" | sort -u | wc -l)"
for role in renderer config-service meta-server master-process; do
  udn=$(grep "^$role=" <<<"$first" | cut -d= -f2)
  [[ "$udn" =~ $udn_pattern ]] && pass || fail "$role: $udn is no UDN"
  expect_eq "$role file holds the UDN and no line end" "$udn" "$(cat "$dir/$role")"
  expect_eq "$role file size" 41 "$(stat -c %s "$dir/$role")"
done
expect_eq "folder mode" 755 "$(stat -c %a "$dir")"
expect_eq "second run" "$first" "$("$tool")"
expect_eq "by name" "$(grep '^renderer=' <<<"$first" | cut -d= -f2)" "$("$tool" renderer)"

# A file written by hand with a line end is read, not rewritten.
printf 'uuid:0f5c2d4e-8b1a-4c3d-9e2f-112233445566\n' >"$dir/kept"
expect_eq "hand-written file" "uuid:0f5c2d4e-8b1a-4c3d-9e2f-112233445566" "$("$tool" kept)"
expect_eq "hand-written file unchanged" 42 "$(stat -c %s "$dir/kept")"

# A short file is replaced once; the replacement is kept.
printf 'uuid:short' >"$dir/short"
replaced=$("$tool" short)
expect_eq "short file replaced" "$replaced" "$(cat "$dir/short")"
expect_eq "replacement kept" "$replaced" "$("$tool" short)"

# Names that would leave the folder name no file.
rm -f /var/sonavera-1.0/system-id
expect_run "names with / or .." 0 $'(none)\n(none)\n(none)\n(none)' "*" -- "$tool" ../system-id a/b .. x..y
[[ ! -e /var/sonavera-1.0/system-id && ! -e "$dir/a" ]] && pass || fail "a file was made outside the folder"

finish_tests
