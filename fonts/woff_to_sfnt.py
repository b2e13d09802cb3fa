#!/usr/bin/env python3
"""Turns WOFF 1.0 font files into the plain TrueType/OpenType files they wrap.

A WOFF file is an sfnt (a TrueType or CFF font) whose tables are each stored zlib-compressed, or
as they are when compression would not make them smaller, behind a 44-byte header and a directory
of 20-byte entries. The sfnt is rebuilt with the same tables in the same order, each padded to four
bytes, behind a fresh offset table. Usage: woff_to_sfnt.py IN.woff OUT.ttf [IN.woff OUT.ttf ...]
"""
import struct
import sys
import zlib


class WoffError(Exception):
    pass


def woff_to_sfnt(data: bytes) -> bytes:
    if len(data) < 44 or data[:4] != b"wOFF":
        raise WoffError("not a WOFF 1.0 file")
    flavor, length, num_tables = struct.unpack(">4sIH", data[4:14])
    if length != len(data):
        raise WoffError("the header's length does not match the file")
    entries = []
    for i in range(num_tables):
        at = 44 + 20 * i
        if at + 20 > len(data):
            raise WoffError("the table directory runs past the end of the file")
        tag, offset, comp_length, orig_length, checksum = struct.unpack(">4sIIII", data[at:at + 20])
        if offset + comp_length > len(data) or comp_length > orig_length:
            raise WoffError("table %r lies outside the file" % tag)
        stored = data[offset:offset + comp_length]
        table = zlib.decompress(stored) if comp_length < orig_length else stored
        if len(table) != orig_length:
            raise WoffError("table %r does not unpack to its stated length" % tag)
        entries.append((tag, checksum, table))

    # The offset table's search fields: the largest power of two not above the table count.
    power = 1
    while power * 2 <= num_tables:
        power *= 2
    log2 = power.bit_length() - 1
    header = struct.pack(">4sHHHH", flavor, num_tables, power * 16, log2, num_tables * 16 - power * 16)
    directory = b""
    body = b""
    offset = 12 + 16 * num_tables
    for tag, checksum, table in sorted(entries, key=lambda entry: entry[0]):
        directory += struct.pack(">4sIII", tag, checksum, offset + len(body), len(table))
        body += table + b"\0" * (-len(table) % 4)
    return header + directory + body


def main(args):
    if not args or len(args) % 2:
        print(__doc__, file=sys.stderr)
        return 2
    for source, target in zip(args[0::2], args[1::2]):
        with open(source, "rb") as f:
            data = f.read()
        try:
            sfnt = woff_to_sfnt(data)
        except (WoffError, zlib.error, struct.error) as error:
            print("%s: %s" % (source, error), file=sys.stderr)
            return 1
        with open(target, "wb") as f:
            f.write(sfnt)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
