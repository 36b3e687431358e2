'''python3-dbusmock template: a playback program's media player for the context Sonavera.

Run as
  /usr/bin/python3 -m dbusmock --system -t media-player-mock.py -p '{"Status": "playing", ...}'
The parameters give the first values of the properties Status, TrackInfo, Position, Repeat,
Shuffle and AvailableActions (empty texts and 0 when left out). Tests change them later through
org.freedesktop.DBus.Mock.UpdateProperties, which sends PropertiesChanged, and read the calls the
player received through GetMethodCalls.

Every method of com.sonavera.MediaPlayer answers with the empty reply, with two exceptions for
the tests: Seek(1) fails with org.freedesktop.DBus.Error.Failed, and Seek(2) gives the bus name
up and never answers, as a player that goes away during a call.
'''

import dbus

BUS_NAME = 'com.sonavera.MediaPlayer.Sonavera'
MAIN_OBJ = '/com/sonavera/media_player/Sonavera'
MAIN_IFACE = 'com.sonavera.MediaPlayer'
SYSTEM_BUS = True

SEEK = f'''
if args[0] == 1:
    raise dbus.exceptions.DBusException('cannot seek there', name='org.freedesktop.DBus.Error.Failed')
if args[0] == 2:
    self.connection.release_name('{BUS_NAME}')
    time.sleep(3600)
'''


def load(mock, parameters):
    mock.AddMethods(MAIN_IFACE, [
        ('Play', '', '', ''),
        ('Pause', '', '', ''),
        ('Stop', '', '', ''),
        ('Next', '', '', ''),
        ('Previous', '', '', ''),
        ('Seek', 'u', '', SEEK),
        ('SetRepeat', 's', '', ''),
        ('SetShuffle', 's', '', ''),
    ])
    mock.AddProperties(MAIN_IFACE, dbus.Dictionary({
        'Status': dbus.String(parameters.get('Status', '')),
        'TrackInfo': dbus.String(parameters.get('TrackInfo', '')),
        'Position': dbus.UInt32(parameters.get('Position', 0)),
        'Repeat': dbus.String(parameters.get('Repeat', '')),
        'Shuffle': dbus.String(parameters.get('Shuffle', '')),
        'AvailableActions': dbus.String(parameters.get('AvailableActions', '')),
    }, signature='sv'))
