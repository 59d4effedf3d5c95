#!/usr/bin/env python3
"""Writes a zip archive again so that its bytes depend only on the files in it.

Usage: normalise_zip.py ZIP EPOCH

CPack's zip lists the files in the order the file system gave them, and records their owner's
user and group ids; this writes the same files in the order of their names, every one dated
EPOCH (seconds since 1970, UTC; a zip stores the date as it reads on a clock, so UTC is the one
clock every builder shares), with no owner, mode 644 or, where it was executable or a folder, 755.
"""
import os
import sys
import time
import zipfile


def main():
    path, epoch = sys.argv[1], int(sys.argv[2])
    # A zip's date cannot be earlier than 1980, and has a two-second step.
    date = time.gmtime(max(epoch, 315532800))[:6]
    with zipfile.ZipFile(path) as original:
        entries = [(info, original.read(info)) for info in original.infolist()]
    entries.sort(key=lambda entry: entry[0].filename)
    temporary = path + ".part"
    with zipfile.ZipFile(temporary, "w") as normalised:
        for info, data in entries:
            executable = (info.external_attr >> 16) & 0o111
            entry = zipfile.ZipInfo(info.filename, date_time=date)
            entry.create_system = 3  # Unix: the mode below is a Unix mode
            if info.is_dir():
                entry.external_attr = 0o40755 << 16 | 0x10  # and the MS-DOS folder flag
            else:
                entry.external_attr = (0o100755 if executable else 0o100644) << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            normalised.writestr(entry, data, compresslevel=9)
    os.replace(temporary, path)


if __name__ == "__main__":
    main()
