#!/usr/bin/env python3
"""relay_program_test.py BIN_DIR

The built KavrelRelay end to end, with a Python client on its command socket: a
3000-byte message is dropped, "setdisplay" + int32 0 is obeyed, "quit" ends it with
exit status 0 and its settings saved (HKCU DisplayMode 0); "KavrelRelay /q" ends a
running relay within 5 s and ends at once when none runs; a later instance sends its
switches as one message to a running relay (a stand-in holding the lock), and with
/s sends nothing. Exits 0 when every check passes.
"""

import fcntl
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time


def fail(text):
    sys.stderr.write("relay_program_test: FAIL: %s\n" % text)
    sys.exit(1)


def wait_for(check, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if check():
            return True
        time.sleep(0.05)
    return check()


def send(path, data):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    s.connect(path)
    s.send(data)
    s.close()


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    relay = os.path.join(argv[1], "KavrelRelay")
    tmp = tempfile.mkdtemp(prefix="relay-program-")
    try:
        run = os.path.join(tmp, "run")
        os.mkdir(run, 0o700)
        # The relay's lock is the machine-wide file in the system runtime folder: a
        # private one here, never the machine's.
        system = os.path.join(tmp, "system")
        os.mkdir(system, 0o700)
        env = dict(os.environ)
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "KAVREL_HOME"):
            env.pop(name, None)
        env.update({"KAVREL_RUNTIME_DIR": run, "KAVREL_SYSTEM_RUNTIME_DIR": system,
                    "KAVREL_REGISTRY_DIR": os.path.join(tmp, "registry"),
                    "KAVREL_SYSTEM_INPUT": "off", "QT_QPA_PLATFORM": "offscreen"})
        pipe = os.path.join(run, "JYKavrelRelay")

        def start(*args):
            return subprocess.Popen([relay] + list(args), env=env, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE)

        # The pipe commands.
        first = start("/s")
        if not wait_for(lambda: os.path.exists(pipe), 20):
            first.kill()
            fail("the relay made no command socket")
        send(pipe, b"x" * 3000)
        send(pipe, b"setdisplay\0" + struct.pack("<i", 0))
        time.sleep(0.5)
        if first.poll() is not None:
            fail("the relay ended before quit: %s" % first.communicate()[1].decode())
        send(pipe, b"quit\0")
        try:
            first.wait(10)
        except subprocess.TimeoutExpired:
            first.kill()
            fail("quit did not end the relay")
        if first.returncode != 0:
            fail("exit status %d after quit" % first.returncode)
        hive = open(os.path.join(tmp, "registry", "HKCU.xml"), encoding="utf-8").read()
        if not re.search(r'name="DisplayMode"[^>]*data="0"', hive):
            fail("DisplayMode 0 was not saved:\n%s" % hive)

        # /q with a running relay, and alone.
        second = start("/s")
        if not wait_for(lambda: os.path.exists(pipe) and second.poll() is None, 20):
            fail("the second relay did not start")
        time.sleep(0.3)
        began = time.monotonic()
        quitter = subprocess.run([relay, "/q"], env=env, timeout=30, capture_output=True)
        try:
            second.wait(5)
        except subprocess.TimeoutExpired:
            second.kill()
            fail("/q did not end the running relay within 5 s")
        if quitter.returncode != 0 or time.monotonic() - began > 6:
            fail("/q took %.1f s, status %d" % (time.monotonic() - began, quitter.returncode))
        began = time.monotonic()
        alone = subprocess.run([relay, "/q"], env=env, timeout=30, capture_output=True)
        if alone.returncode != 0 or time.monotonic() - began > 3:
            fail("/q alone took %.1f s, status %d" % (time.monotonic() - began, alone.returncode))

        # A later instance's message, against a stand-in that holds the lock.
        lock = open(os.path.join(system, "JYKavrelRelayMutex.lock"), "w")
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        if os.path.exists(pipe):
            os.unlink(pipe)
        server = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        server.bind(pipe)
        server.listen(4)
        server.settimeout(0.5)
        subprocess.run([relay, "/s"], env=env, timeout=10, check=True)
        try:
            server.accept()
            fail("/s sent something")
        except socket.timeout:
            pass
        server.settimeout(10)
        later = subprocess.Popen([relay, "/setdisplay", "1", "/setautoset", "0"], env=env)
        conn, _ = server.accept()
        message = conn.recv(2048)
        later.wait(10)
        expected = b"setdisplay\0" + struct.pack("<i", 1) + b"setautoset\0" + struct.pack("<i", 0)
        if message != expected:
            fail("forwarded %r, expected %r" % (message, expected))
        print("relay_program_test: all checks passed")
        return 0
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
