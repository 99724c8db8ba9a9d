#!/usr/bin/env python3
"""Runs a program on a pseudo-terminal as a person at a keyboard would.

Usage: pty_run.py PROMPT ANSWER -- PROGRAM [ARGS...]
Waits until PROMPT shows on the terminal and the terminal no longer echoes
(wine's console takes the terminal over only after it has drawn what the
program wrote first, and drops what was typed before), types ANSWER and Enter, then prints
everything the terminal showed (prompt, any echo, the program's output) and
exits with the program's status. Gives up (status 124) when PROMPT has not
shown within two minutes or the program does not end within two more, so a
hang fails instead of blocking the suite.
"""
import os
import pty
import select
import sys
import termios
import time


def main():
    prompt, answer = sys.argv[1].encode(), sys.argv[2].encode()
    program = sys.argv[sys.argv.index("--") + 1:]
    pid, fd = pty.fork()
    if pid == 0:
        os.execvp(program[0], program)
    seen = b""
    typed = False
    limit = time.monotonic() + 120
    while True:
        if time.monotonic() > limit:
            os.kill(pid, 9)
            sys.stdout.buffer.write(seen)
            return 124
        ready, _, _ = select.select([fd], [], [], 1)
        if ready:
            try:
                chunk = os.read(fd, 4096)
            except OSError:
                break
            if not chunk:
                break
            seen += chunk
        if not typed and prompt in seen and not termios.tcgetattr(fd)[3] & termios.ECHO:
            os.write(fd, answer + b"\r")
            typed = True
            limit = time.monotonic() + 120
    _, status = os.waitpid(pid, 0)
    sys.stdout.buffer.write(seen)
    return os.waitstatus_to_exitcode(status) if typed else 125


sys.exit(main())
