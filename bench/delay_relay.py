#!/usr/bin/env python3
"""A TCP relay on loopback that makes a link slow, for make bench.

Usage: delay_relay.py UPSTREAM_PORT RTT_MS
Listens on a free 127.0.0.1 port, prints "listening PORT" once ready, and
relays every connection to 127.0.0.1:UPSTREAM_PORT with half the round trip
added in each direction. A real connection costs a round trip before the
client's first byte can leave; here connect() returns at once, so the first
bytes of a connection wait that round trip more. Bytes keep their order; an
end of stream travels like data. TLS passes through untouched.

This kernel has no netem, and a relay needs no privileges: every client of
the service (quorvel, curl, git) is simply pointed at the relay's port.
"""
import asyncio
import sys
import time


async def carry(reader, writer, half, ready_at):
    """Copies reader to writer, each chunk leaving `half` seconds after it
    came and never before `ready_at` (a monotonic time) plus `half`."""
    queue = asyncio.Queue()

    async def read():
        while True:
            try:
                data = await reader.read(65536)
            except (ConnectionError, OSError):
                data = b""
            now = time.monotonic()
            await queue.put((max(now, ready_at) + half, data))
            if not data:
                return

    async def write():
        while True:
            due, data = await queue.get()
            delay = due - time.monotonic()
            if delay > 0:
                await asyncio.sleep(delay)
            try:
                if not data:
                    if writer.can_write_eof():
                        writer.write_eof()
                    else:
                        writer.close()
                    return
                writer.write(data)
                await writer.drain()
            except (ConnectionError, OSError):
                return

    await asyncio.gather(read(), write())


async def main():
    upstream, rtt = int(sys.argv[1]), float(sys.argv[2]) / 1000.0
    half = rtt / 2

    async def relay(client_reader, client_writer):
        accepted = time.monotonic()
        try:
            up_reader, up_writer = await asyncio.open_connection("127.0.0.1", upstream)
        except OSError:
            client_writer.close()
            return
        try:
            await asyncio.gather(
                carry(client_reader, up_writer, half, accepted + rtt),
                carry(up_reader, client_writer, half, 0.0),
            )
        finally:
            for w in (up_writer, client_writer):
                try:
                    w.close()
                except (ConnectionError, OSError):
                    pass

    server = await asyncio.start_server(relay, "127.0.0.1", 0)
    print("listening", server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass
