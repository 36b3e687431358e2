# Sourced by test scripts: a private D-Bus system bus for one test.
#
#   source "$SONAVERA_TESTING_DIR/private-bus.sh"
#   start_private_bus [POLICY_DIR]
#   make_system_policy_dir DIR    (then start_private_bus DIR)
#
# Starts a dbus-daemon with a configuration file of its own, exports DBUS_SYSTEM_BUS_ADDRESS
# and stops the daemon when the script exits. Without POLICY_DIR anyone may own any name and
# call anything; with it, the bus starts from the system bus's restrictive defaults and reads
# the policy files in POLICY_DIR, as the device's system bus does.

start_private_bus() {
  local policy_dir=${1:-}
  _private_bus_dir=$(mktemp -d "${TMPDIR:-/tmp}/private-bus.XXXXXX")
  # Callers of other users must reach the socket: the bus policy decides what they may do.
  chmod 755 "$_private_bus_dir"
  local conf=$_private_bus_dir/bus.conf
  {
    echo '<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"'
    echo ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">'
    echo '<busconfig>'
    echo '  <type>system</type>'
    echo "  <listen>unix:path=$_private_bus_dir/socket</listen>"
    echo '  <auth>EXTERNAL</auth>'
    if [[ -n "$policy_dir" ]]; then
      cat <<'POLICY'
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Introspectable"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Properties"/>
    <deny send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus" send_member="UpdateActivationEnvironment"/>
    <deny send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Debug.Stats"/>
    <deny send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.systemd1.Activator"/>
  </policy>
POLICY
      echo "  <includedir>$policy_dir</includedir>"
    else
      cat <<'POLICY'
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
  </policy>
POLICY
    fi
    echo '</busconfig>'
  } >"$conf"
  # The daemon stays a child of this shell, so stopping it can wait for its end.
  dbus-daemon --config-file="$conf" --nofork --nosyslog --print-address=3 3>"$_private_bus_dir/address" \
    2>"$_private_bus_dir/daemon.log" &
  _private_bus_pid=$!
  trap stop_private_bus EXIT
  local tries=500
  until [[ -s "$_private_bus_dir/address" ]]; do
    if ((--tries == 0)) || ! kill -0 "$_private_bus_pid" 2>/dev/null; then
      echo "private-bus: dbus-daemon did not start" >&2
      cat "$_private_bus_dir/daemon.log" >&2
      return 1
    fi
    sleep 0.01
  done
  DBUS_SYSTEM_BUS_ADDRESS=$(head -n 1 "$_private_bus_dir/address")
  export DBUS_SYSTEM_BUS_ADDRESS
}

stop_private_bus() {
  if [[ -n "${_private_bus_pid:-}" ]]; then
    kill "$_private_bus_pid" 2>/dev/null || true
    wait "$_private_bus_pid" 2>/dev/null || true
    _private_bus_pid=
  fi
  [[ -n "${_private_bus_dir:-}" ]] && rm -rf "$_private_bus_dir"
  _private_bus_dir=
}

# Fills DIR with the policy files installed with the system's interfaces and the device's
# system.conf rule that lets every user connect (the private bus's defaults leave that out).
make_system_policy_dir() {
  local dir=$1
  mkdir -p "$dir"
  cp "$SONAVERA_SOURCE_DIR"/core/libsonaveracpp/sonaveracpp/dbus/*/*.conf "$dir"/
  cat >"$dir/00-connect.conf" <<'CONF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <policy context="default">
    <allow user="*"/>
  </policy>
</busconfig>
CONF
}
