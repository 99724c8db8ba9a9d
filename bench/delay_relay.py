#!/usr/bin/env python3
"""A TCP relay on loopback that makes a link slow, or bad, for make bench and
the end-to-end tests.

Usage: delay_relay.py UPSTREAM_PORT RTT_MS [--lossy SEED]
Listens on a free 127.0.0.1 port, prints "listening PORT" once ready, and
relays every connection to 127.0.0.1:UPSTREAM_PORT with half the round trip
added in each direction. A real connection costs a round trip before the
client's first byte can leave; here connect() returns at once, so the first
bytes of a connection wait that round trip more. Bytes keep their order; an
end of stream travels like data. TLS passes through untouched.

With --lossy, each new connection draws a fate from a random stream seeded
with SEED, as a link that loses traffic would treat it: carried whole,
refused at once, cut (a close or a reset) after a random number of bytes of
the request or of the reply, stalled there for a while and then carried on,
or stalled and then cut. SIGUSR1 heals the link: later connections are
carried whole, and the relay prints "healed FAULTED CONNECTIONS" (how many
of the connections so far met a fault).

This kernel has no netem, and a relay needs no privileges: every client of
the service (quorvel, curl, git) is simply pointed at the relay's port.
"""
import argparse
import asyncio
import random
import signal
import socket
import struct
import time


class Fault:
    """What happens to one direction of a connection once `at` bytes of it
    have passed: a stall of `stall` seconds, then a cut unless `cut` is
    None ("close" or "reset")."""

    def __init__(self, at, stall=0.0, cut=None):
        self.at, self.stall, self.cut = at, stall, cut


def draw_fate(rng):
    """(refuse, request fault, reply fault) for a connection of a bad link."""
    roll = rng.random()
    how = rng.choice(["close", "reset"])
    if roll < 0.3:
        return None, None, None
    if roll < 0.4:
        return how, None, None
    # A request is some 600 bytes with its head, a reply some 250.
    request_at, reply_at = rng.randint(0, 600), rng.randint(0, 250)
    stall = rng.uniform(0.05, 1.5)
    if roll < 0.55:
        return None, Fault(request_at, cut=how), None
    if roll < 0.7:
        return None, None, Fault(reply_at, cut=how)
    if roll < 0.8:
        return None, Fault(request_at, stall=stall), None
    if roll < 0.9:
        return None, None, Fault(reply_at, stall=stall)
    if rng.random() < 0.5:
        return None, Fault(request_at, stall=stall, cut=how), None
    return None, None, Fault(reply_at, stall=stall, cut=how)


def end(writers, how):
    """Ends a connection on both sides: a close, or a reset (no lingering)."""
    for w in writers:
        try:
            if how == "reset":
                sock = w.get_extra_info("socket")
                if sock is not None:
                    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                w.transport.abort()
            else:
                w.close()
        except (ConnectionError, OSError):
            pass


async def carry(reader, writer, half, ready_at, fault=None, cut=None):
    """Copies reader to writer, each chunk leaving `half` seconds after it
    came and never before `ready_at` (a monotonic time) plus `half`. A
    `fault` acts once its byte count has passed; `cut(how)` ends the whole
    connection."""
    queue = asyncio.Queue()

    async def read():
        passed = 0
        while True:
            try:
                data = await reader.read(65536)
            except (ConnectionError, OSError):
                data = b""
            now = time.monotonic()
            if fault is not None and data and passed + len(data) > fault.at:
                head = data[: fault.at - passed]
                if head:
                    await queue.put((max(now, ready_at) + half, head))
                await queue.put((None, fault))
                data = data[len(head):]
                if fault.cut is not None:
                    return
                passed = -(1 << 62)  # a fault acts once
            passed += len(data)
            await queue.put((max(now, ready_at) + half, data))
            if not data:
                return

    async def write():
        while True:
            due, data = await queue.get()
            if due is None:
                if data.stall:
                    await asyncio.sleep(data.stall)
                if data.cut is not None:
                    try:
                        await writer.drain()
                    except (ConnectionError, OSError):
                        pass
                    cut(data.cut)
                    return
                continue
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
    parser = argparse.ArgumentParser()
    parser.add_argument("upstream", type=int)
    parser.add_argument("rtt_ms", type=float)
    parser.add_argument("--lossy", type=int, metavar="SEED")
    options = parser.parse_args()
    upstream, half = options.upstream, options.rtt_ms / 2000.0
    rng = random.Random(options.lossy)
    state = {"lossy": options.lossy is not None, "faulted": 0, "connections": 0}

    def heal():
        state["lossy"] = False
        print("healed", state["faulted"], state["connections"], flush=True)

    asyncio.get_running_loop().add_signal_handler(signal.SIGUSR1, heal)

    async def relay(client_reader, client_writer):
        accepted = time.monotonic()
        state["connections"] += 1
        refuse, request_fault, reply_fault = draw_fate(rng) if state["lossy"] else (None, None, None)
        if refuse or request_fault or reply_fault:
            state["faulted"] += 1
        if refuse:
            end([client_writer], refuse)
            return
        try:
            up_reader, up_writer = await asyncio.open_connection("127.0.0.1", upstream)
        except OSError:
            client_writer.close()
            return
        writers = [client_writer, up_writer]
        try:
            await asyncio.gather(
                carry(client_reader, up_writer, half, accepted + 2 * half, request_fault, lambda how: end(writers, how)),
                carry(up_reader, client_writer, half, 0.0, reply_fault, lambda how: end(writers, how)),
            )
        finally:
            for w in writers:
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
