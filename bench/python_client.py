#!/usr/bin/env python3
"""What a player might write instead of the client: getHealth exchanges over a
blocking socket with struct, timed over the loop only. Prints one JSON line."""
import json
import socket
import struct
import sys
import time


def recv_exactly(sock, size):
    data = b""
    while len(data) < size:
        chunk = sock.recv(size - len(data))
        if not chunk:
            raise ConnectionError("server closed the link")
        data += chunk
    return data


def main():
    port, count = int(sys.argv[1]), int(sys.argv[2])
    sock = socket.create_connection(("127.0.0.1", port))
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    name = b"Controller"
    sock.sendall(b"ZKRQ" + struct.pack("<ii", 1, len(name)) + name + struct.pack("<i", 4))
    if recv_exactly(sock, 1) != b"\x01":
        raise ConnectionError("handshake refused")

    request = struct.pack("<ii", 15, 0)
    health = 0.0
    start = time.perf_counter()
    for _ in range(count):
        sock.sendall(request)
        (length,) = struct.unpack("<I", recv_exactly(sock, 4))
        payload = recv_exactly(sock, length)
        # Empty error text (tag 3, length 0), then tag 2 and the double.
        (health,) = struct.unpack_from("<d", payload, 6)
    elapsed = time.perf_counter() - start
    sock.close()
    print(json.dumps({"exchanges": count, "seconds": elapsed, "rate": count / elapsed,
                      "health": health}))


if __name__ == "__main__":
    main()
