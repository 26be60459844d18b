#!/usr/bin/env python3
"""A file system that serves one file whose reads stop answering part way.

stall_fs.py <mount point> <file> <name> <fraction>

Mounts a FUSE file system (the kernel's /dev/fuse protocol, no library) on the mount
point, holding <file> as <name>. A read from <fraction> of the file on is never answered:
the reader waits as on a share whose server stopped answering. Prints "mounted <size>"
once mounted and "stalled <offset> <thread>" at each stalled read (the reader's thread id).
Ends when unmounted or killed.
"""
import ctypes
import errno
import os
import struct
import sys

LOOKUP, FORGET, GETATTR, OPEN, READ, STATFS, RELEASE, FLUSH, INIT = 1, 2, 3, 14, 15, 17, 18, 25, 26
OPENDIR, READDIR, RELEASEDIR, ACCESS, INTERRUPT, DESTROY, BATCH_FORGET = 27, 28, 29, 34, 36, 38, 42
NO_REPLY = (FORGET, BATCH_FORGET, INTERRUPT)
FOPEN_DIRECT_IO = 1
IN_HEADER = struct.Struct('<IIQQIIIHH')  # len, opcode, unique, nodeid, uid, gid, pid, extlen, pad
OUT_HEADER = struct.Struct('<IiQ')  # len, error, unique
ROOT, FILE = 1, 2


def main():
    mount_point, path, name, fraction = sys.argv[1], sys.argv[2], sys.argv[3].encode(), float(sys.argv[4])
    with open(path, 'rb') as f:
        data = f.read()
    stall_at = int(len(data) * fraction)

    fd = os.open('/dev/fuse', os.O_RDWR)
    libc = ctypes.CDLL(None, use_errno=True)
    options = 'fd=%d,rootmode=40000,user_id=0,group_id=0,allow_other' % fd
    if libc.mount(b'stall_fs', mount_point.encode(), b'fuse', 2 | 4, options.encode()) != 0:  # nosuid, nodev
        sys.stderr.write('mount: %s\n' % os.strerror(ctypes.get_errno()))
        return 1
    print('mounted %d' % len(data), flush=True)

    def attr(node):
        mode, size = (0o40555, 0) if node == ROOT else (0o100444, len(data))
        # ino, size, blocks, atime, mtime, ctime, their nanoseconds, mode, nlink, uid, gid,
        # rdev, blksize, flags
        return struct.pack('<QQQQQQIIIIIIIIII', node, size, (size + 511) // 512, 0, 0, 0, 0, 0, 0, mode, 1, 0, 0, 0,
                           4096, 0)

    def reply(unique, error=0, body=b''):
        os.write(fd, OUT_HEADER.pack(OUT_HEADER.size + len(body), -error, unique) + body)

    stalled = []
    while True:
        try:
            request = os.read(fd, 1 << 20 | 1 << 16)
        except OSError as e:
            if e.errno in (errno.EINTR, errno.EAGAIN, errno.ENOENT):
                continue
            return 0  # ENODEV: unmounted
        _, opcode, unique, node, _, _, reader, *_ = IN_HEADER.unpack_from(request)
        body = request[IN_HEADER.size:]
        if opcode in NO_REPLY:
            continue
        if opcode == INIT:
            major, minor, readahead, _ = struct.unpack_from('<IIII', body)
            # major, minor, max_readahead, flags, max_background, congestion_threshold,
            # max_write, time_gran, max_pages, map_alignment, flags2, unused
            reply(unique, 0, struct.pack('<IIIIHHIIHHI7I', 7, min(minor, 31), readahead, 0, 16, 12, 1 << 17, 1, 0, 0, 0,
                                         *([0] * 7)))
        elif opcode == LOOKUP:
            if node == ROOT and body.rstrip(b'\0') == name:
                reply(unique, 0, struct.pack('<QQQQII', FILE, 0, 60, 60, 0, 0) + attr(FILE))
            else:
                reply(unique, errno.ENOENT)
        elif opcode == GETATTR:
            reply(unique, 0, struct.pack('<QII', 60, 0, 0) + attr(node))
        elif opcode in (OPEN, OPENDIR):
            reply(unique, 0, struct.pack('<QII', 0, FOPEN_DIRECT_IO if opcode == OPEN else 0, 0))
        elif opcode == READ:
            offset, size = struct.unpack_from('<QQI', body)[1:]
            if offset + size > stall_at:
                if offset < stall_at:  # what comes before the stall is served
                    reply(unique, 0, data[offset:stall_at])
                    continue
                print('stalled %d %d' % (offset, reader), flush=True)
                stalled.append(unique)  # never answered
                continue
            reply(unique, 0, data[offset:offset + size])
        elif opcode == READDIR:
            reply(unique)
        elif opcode == STATFS:
            reply(unique, 0, struct.pack('<QQQQQIIII6I', 0, 0, 0, 1, 0, 4096, 255, 4096, 0, *([0] * 6)))
        elif opcode in (RELEASE, RELEASEDIR, FLUSH, ACCESS):
            reply(unique)
        elif opcode == DESTROY:
            reply(unique)
            return 0
        else:
            reply(unique, errno.ENOSYS)


if __name__ == '__main__':
    sys.exit(main())
