#!/usr/bin/env bash
# The interfaces as a client on the bus sees them: gdbus introspect of a process that serves
# them through the generated bindings.
source "$SONAVERA_TESTING_DIR/testlib.sh"
source "$SONAVERA_TESTING_DIR/private-bus.sh"

service=$SONAVERA_BUILD_DIR/core/libsonaveracpp/sonaveracpp-dbus-test-service
work=$(mktemp -d)
start_private_bus
"$service" --outside >"$work/out" 2>"$work/err" &
service_pid=$!
trap 'kill $service_pid 2>/dev/null; wait $service_pid 2>/dev/null; stop_private_bus; rm -rf "$work"' EXIT

for _ in $(seq 600); do grep -qx ready "$work/out" && break; sleep 0.1; done
expect_eq "service owns its names" ready "$(tail -n1 "$work/out")"

# The block of one interface in gdbus introspect's listing.
interface_block() { # DEST PATH INTERFACE
  gdbus introspect --system --dest "$1" --object-path "$2" | awk -v start="  interface $3 {" '$0 == start {on = 1} on {print} on && /^  };/ {exit}'
}

expect_eq "com.sonavera.chassisd" "$(cat <<'TEXT'
  interface com.sonavera.chassisd {
    methods:
      GetMcuFirmwareVersion(out s version);
      GetComponentFirmwareVersion(in  u component,
                                  out s version);
      AdjustVolume(in  i delta);
      SetHiddenVolumeDelta(in  d hiddenVolumeDelta);
      SetStandbyForTesting(in  b standbyModeActive);
      InvokeButtonEvent(in  u buttonId,
                        in  u buttonEvent);
      InvokeEncoderEvent(in  i delta);
      RegisterConsumer(in  u consumer,
                       in  u type,
                       in  b owner);
      SetProperty(in  s name,
                  in  s jsonValue);
      EmitEvent(in  s name,
                in  s jsonEvent);
      EnterSuspend(out b success);
    signals:
      ButtonStateChanged(u buttonId,
                         u buttonState);
      EncoderChanged(i delta);
      InputAudioDetectStateChanged(y source,
                                   y state);
      RequestLineIn();
    properties:
      readonly i Volume = 25;
      readonly d HiddenVolumeDelta = 0.0;
      readonly u Indication = 0;
      readonly u BluetoothIndication = 0;
      readonly u LedBrightness = 0;
      readonly u PowerState = 0;
      readonly u Mute = 0;
      readonly u HiddenMute = 0;
      readonly u AudioInputSource = 0;
      readonly i Balance = 0;
      readonly s ThreeBandEqualizer = '';
      readonly y ChannelConfiguration = 0x00;
      readonly y AudioFormatDigitalIn = 0x00;
      readonly u TvSource = 0;
      readonly i SubwooferVolumeAdjustment = 0;
      readonly u SubwooferCrossoverFreq = 0;
      readonly u AudioMode = 0;
      readonly u NightMode = 0;
      readonly u SoundMode = 0;
      readonly u AudioDynamicRangeControl = 0;
      readonly u AudioSpatiora = 0;
      readonly u StereoWidening = 0;
      readonly u SampleRate = 0;
      readonly u HardwareId = 0;
      readonly u PowerButtonMode = 0;
      readonly u FixedClock = 0;
      readonly u MaxSampleRate = 0;
      readonly u LineInBoost = 0;
  };
TEXT
)" "$(interface_block com.sonavera.chassisd /com/sonavera/chassisd com.sonavera.chassisd)"

expect_eq "com.sonavera.consumer" "$(cat <<'TEXT'
  interface com.sonavera.consumer {
    methods:
      GrantResources();
      RevokeResources();
      DenyResources();
      ConsumerChanged(in  u consumer);
    signals:
    properties:
      readonly (uu) ResourceRequestState = (0, 0);
  };
TEXT
)" "$(interface_block com.sonavera.consumer.Renderer /com/sonavera/consumer/Renderer com.sonavera.consumer)"

expect_eq "com.sonaveradsp.Chain" "$(cat <<'TEXT'
  interface com.sonaveradsp.Chain {
    methods:
      SetParameter(in  s module,
                   in  s parameter,
                   in  s value);
      SetParameters(in  a(sss) Parameters);
      PlaySystemSound(in  i Sound);
      LoopSystemSound(in  i Sound,
                      in  u DurationInSeconds,
                      out u SoundId);
      StopLoopingSystemSound(in  u SoundId);
    signals:
      ParameterChanged(s module,
                       s parameter,
                       s value);
    properties:
  };
TEXT
)" "$(interface_block com.sonaveradsp.Chain /com/sonaveradsp/Chain com.sonaveradsp.Chain)"

expect_eq "com.sonavera.MediaPlayer" "$(cat <<'TEXT'
  interface com.sonavera.MediaPlayer {
    methods:
      Play();
      Pause();
      Stop();
      Next();
      Previous();
      Seek(in  u position);
      SetRepeat(in  s repeatMode);
      SetShuffle(in  s shuffleMode);
    signals:
    properties:
      readonly s Status = '';
      readonly s TrackInfo = '';
      readonly u Position = 0;
      readonly s Repeat = '';
      readonly s Shuffle = '';
      readonly s AvailableActions = '';
  };
TEXT
)" "$(interface_block com.sonavera.MediaPlayer.Sonavera /com/sonavera/media_player/Sonavera com.sonavera.MediaPlayer)"

# The cast daemon's own names, misspelt "reasone" and deprecated signals included.
expect_eq "com.streamunlimited.StreamCastDaemon1" "$(cat <<'TEXT'
  interface com.streamunlimited.StreamCastDaemon1 {
    methods:
      RequestCastStatus();
      StartUpdate();
      SuspendCast();
      ResumeCast();
      SetCastControlMinLogLevel(in  i level);
      StopSession();
      GrantResources(in  u resources);
      RevokeResources(in  u resources);
      AcceptTos();
      SetCastName(in  s name);
      SetLocale(in  s locale);
      SetTimezone(in  s timezone);
      EnableUsageReport(in  b enabled);
      SetMultizoneAudioOutputDelay(in  x delay);
      SetPlatformInformation(in  a{us} info);
      Start();
      Stop();
      RequestMediaStatus();
      GetCurrentTime(out s time);
      NotifyUserAction(in  u action);
    signals:
      CastStatusChanged(u castState,
                        u updateState,
                        y progressPercentage);
      CastBuildNumberChanged(s buildNumber);
      CastSetupChanged(u type,
                       s value);
      RequestResources(u mandatoryResources,
                       u optionalResources);
      ReleasedResources(u resources);
      UpdateResult(u result);
      @org.freedesktop.DBus.Deprecated("true")
      CastActivated();
      @org.freedesktop.DBus.Deprecated("true")
      CastDeactivated();
      ActiveApplicationsChanged(aa{ss} applications);
      MetaDataChanged(a{uv} metadata);
      PlaybackStateChanged(u state,
                           u idleReason);
      ElapsedPlaybackTimeChanged(d elapsed);
      PlaybackRateChanged(d rate);
      CastProcessStopped(u reasone);
    properties:
  };
TEXT
)" "$(interface_block com.streamunlimited.StreamCastDaemon1 /com/streamunlimited/StreamCastDaemon1 com.streamunlimited.StreamCastDaemon1)"

expect_eq "com.sonavera.Startup" "$(cat <<'TEXT'
  interface com.sonavera.Startup {
    methods:
    signals:
    properties:
      readonly b Ready = false;
  };
TEXT
)" "$(interface_block com.sonavera.Startup /com/sonavera/Startup com.sonavera.Startup)"

expect_eq "com.sonavera.StreamcastdInfo" "$(cat <<'TEXT'
  interface com.sonavera.StreamcastdInfo {
    methods:
      GetGoogleCastBuildNumber(out s buildnumber);
    signals:
      UpdateStarted();
      UpdateFinished();
    properties:
  };
TEXT
)" "$(interface_block com.sonavera.StreamcastdInfo /com/sonavera/StreamcastdInfo com.sonavera.StreamcastdInfo)"

expect_eq "com.sonavera.TestService" "$(cat <<'TEXT'
  interface com.sonavera.TestService {
    methods:
      AddParameters(in  u in1,
                    in  u in2,
                    out u out);
    signals:
      TestSignal(u param1,
                 u param2);
    properties:
      readonly u TestUintProperty = 0;
      readonly s TestStringProperty = '';
      readonly y TestByteProperty = 0x00;
      readonly i TestIntProperty = 0;
  };
TEXT
)" "$(interface_block com.sonavera.TestService /com/sonavera/TestService com.sonavera.TestService)"

# The names of the generated C code stay out of the bus's view.
xml=$(gdbus introspect --system --xml --dest com.sonavera.chassisd --object-path /com/sonavera/chassisd)
expect_eq "no code-generator annotations" 0 "$(grep -c 'org.gtk.GDBus' <<<"$xml")"
xml=$(gdbus introspect --system --xml --dest com.streamunlimited.StreamCastDaemon1 --object-path /com/streamunlimited/StreamCastDaemon1)
expect_eq "no code-generator annotations on the cast daemon" 0 "$(grep -c 'org.gtk.GDBus' <<<"$xml")"

finish_tests
