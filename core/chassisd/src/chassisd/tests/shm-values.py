#!/usr/bin/python3
"""Reads values the hardware daemon shares with the audio pipeline, the way a pipeline process
does: System V segments keyed by GLib's g_str_hash of "<element name><suffix>", attached read-only
through ctypes. Arguments: "<key name>=<bool|int|float>" ...; prints one line per argument:
"<key name>\t<value>\t<octal mode>", or "<key name>\tmissing" when there is no segment."""

import ctypes
import sys

IPC_RDONLY_ATTACH = 0o10000  # SHM_RDONLY

libc = ctypes.CDLL(None, use_errno=True)
libc.shmget.argtypes = [ctypes.c_int, ctypes.c_size_t, ctypes.c_int]
libc.shmget.restype = ctypes.c_int
libc.shmat.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
libc.shmat.restype = ctypes.c_void_p
libc.shmdt.argtypes = [ctypes.c_void_p]


def g_str_hash(text):
    h = 5381
    for byte in text.encode():
        signed = byte - 256 if byte > 127 else byte
        h = (h * 33 + signed) & 0xFFFFFFFF
    return h


def as_key(h):
    return h - (1 << 32) if h >= (1 << 31) else h


def modes():
    """Segment modes by key, from this IPC namespace's table."""
    table = {}
    with open("/proc/sysvipc/shm") as f:
        next(f)
        for line in f:
            fields = line.split()
            table[int(fields[0])] = int(fields[2], 8) & 0o777
    return table


TYPES = {"bool": ctypes.c_ubyte, "int": ctypes.c_int32, "float": ctypes.c_float}

table = modes()
for argument in sys.argv[1:]:
    name, kind = argument.rsplit("=", 1)
    key = as_key(g_str_hash(name))
    segment = libc.shmget(key, 0, 0)
    if segment < 0:
        print(f"{name}\tmissing")
        continue
    address = libc.shmat(segment, None, IPC_RDONLY_ATTACH)
    value = TYPES[kind].from_address(address).value
    libc.shmdt(address)
    if kind == "float":
        value = f"{value:g}"
    print(f"{name}\t{value}\t{table[key]:o}")
