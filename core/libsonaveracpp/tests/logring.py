#!/usr/bin/python3
"""An independent reader of log ring files, written from the file format alone.

File: header of 24 bytes (little-endian): 0xFEEDABEE, 0x7FA1AFE1, uint64 start position,
uint64 end position; then the ring. Stream position p lies at ring offset p % capacity.
Record: uint16 size, uint16 text length, uint8 message offset, magic A1 28 F7, int64 time in
microseconds, then name NUL message NUL, padded to the size (a multiple of 8).

Usage: logring.py PATH [--follow STOPFILE] [--ready READYFILE]
Prints one line per record: skipped bytes, time, name and message, separated by tabs.
With --follow it keeps reading until STOPFILE exists and everything has been read; READYFILE is
created once the file is open (the reader then starts at the oldest record kept).
Exits 2 with a message on standard error when a record is torn or malformed.
"""

import fcntl
import mmap
import os
import struct
import sys
import time

HEADER = struct.Struct("<IIQQ")
RECORD = struct.Struct("<HHB3sq")
FIRST_MAGIC = 0xFEEDABEE
SECOND_MAGIC = 0x7FA1AFE1
RECORD_MAGIC = b"\xa1\x28\xf7"
HEADER_SIZE = 24
MAX_RECORD = 4096


class Malformed(Exception):
    pass


class RingFile:
    def __init__(self, path):
        self.fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW)
        size = os.fstat(self.fd).st_size
        self.map = mmap.mmap(self.fd, size, prot=mmap.PROT_READ)
        self.capacity = size - HEADER_SIZE
        with self._shared_lock():
            _, _, start, _ = self._header()
        self.position = start

    def _shared_lock(self):
        ring = self

        class Lock:
            def __enter__(self):
                fcntl.flock(ring.fd, fcntl.LOCK_SH)

            def __exit__(self, *args):
                fcntl.flock(ring.fd, fcntl.LOCK_UN)

        return Lock()

    def _header(self):
        first, second, start, end = HEADER.unpack_from(self.map, 0)
        if first != FIRST_MAGIC or second != SECOND_MAGIC:
            raise Malformed("bad file magic")
        if start > end or end - start > self.capacity:
            raise Malformed("bad positions %d %d" % (start, end))
        return first, second, start, end

    def _bytes(self, position, length):
        offset = position % self.capacity
        first = min(length, self.capacity - offset)
        data = self.map[HEADER_SIZE + offset:HEADER_SIZE + offset + first]
        return data + self.map[HEADER_SIZE:HEADER_SIZE + length - first]

    def read(self):
        """The next record as (skipped, time, name, message), or None when there is none yet."""
        with self._shared_lock():
            _, _, start, end = self._header()
            if self.position >= end:
                return None
            skipped = 0
            if self.position < start:
                skipped = start - self.position
                self.position = start
            (size,) = struct.unpack("<H", self._bytes(self.position, 2))
            if size < 24 or size > MAX_RECORD or size % 8 or self.position + size > end:
                raise Malformed("bad record size %d at %d" % (size, self.position))
            record = self._bytes(self.position, size)
        size2, text_length, message_offset, magic, when = RECORD.unpack_from(record, 0)
        if size2 != size or magic != RECORD_MAGIC:
            raise Malformed("torn record at %d" % self.position)
        if (text_length + 24) & ~7 != size or not 1 <= message_offset <= text_length:
            raise Malformed("bad record lengths at %d" % self.position)
        text = record[16:16 + text_length + 1]
        if text[message_offset - 1] != 0 or text[text_length] != 0:
            raise Malformed("unterminated texts at %d" % self.position)
        self.position += size
        name = text[:message_offset - 1].decode("utf-8", "replace")
        message = text[message_offset:text_length].decode("utf-8", "replace")
        return skipped, when, name, message


def main(argv):
    path = argv[1]
    stop_file = None
    ready_file = None
    rest = argv[2:]
    while rest:
        if rest[0] == "--follow":
            stop_file = rest[1]
        elif rest[0] == "--ready":
            ready_file = rest[1]
        else:
            sys.stderr.write("unknown argument %s\n" % rest[0])
            return 1
        rest = rest[2:]

    ring = RingFile(path)
    if ready_file:
        open(ready_file, "w").close()
    out = sys.stdout
    try:
        while True:
            # Look at the stop file first: once it exists, what follows is a final drain.
            stopping = stop_file is None or os.path.exists(stop_file)
            record = ring.read()
            if record is None:
                if stopping:
                    break
                time.sleep(0.0005)
                continue
            skipped, when, name, message = record
            out.write("%d\t%d\t%s\t%s\n" % (skipped, when, name, message))
    except Malformed as error:
        sys.stderr.write("malformed ring file %s: %s\n" % (path, error))
        return 2
    out.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
