#!/usr/bin/env python3
"""Loopback client of the SDK port: sdk_client.py SERVER_PROGRAM

Starts the test server program (it prints its port, serves 127.0.0.1 and plays a
two-touch drag every 100 ms on a 1920 x 1080 desktop with one attached screen), talks
to it as SDK clients do, and checks what comes back. Messages are NUL-terminated texts;
every message the engine sends is an invoke:
    <invoke name='NAME' returntype="xml"><arguments>VALUES</arguments></invoke>
with the values <number>, <string>, <boolean>, <null/>, <array> and <object>, whose
members are <property id="..."> elements. Exits 0 when every check passes.
"""

import socket
import subprocess
import sys
import time
import xml.etree.ElementTree as ET

TIMEOUT = 10.0
DESKTOP = (1920, 1080)
SERIAL = "A<B&C"


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def value_of(element):
    """One value element as a Python value (numbers with a point are floats)."""
    tag = element.tag
    text = element.text or ""
    if tag == "number":
        return float(text) if "." in text else int(text)
    if tag == "string":
        return text
    if tag == "boolean":
        return text == "true"
    if tag == "array":
        return [value_of(p[0]) if len(p) else None for p in element]
    if tag == "object":
        out = {}
        for p in element:
            if "id" in p.attrib and p.attrib["id"] not in out:
                out[p.attrib["id"]] = value_of(p[0]) if len(p) else None
        return out
    return None


def parse(text):
    root = ET.fromstring(text)
    check(root.tag == "invoke", "not an invoke: %r" % text[:80])
    check(root.attrib.get("returntype") == "xml", "returntype missing: %r" % text[:80])
    arguments = root.find("arguments")
    check(arguments is not None, "no arguments: %r" % text[:80])
    return root.attrib["name"], [value_of(v) for v in arguments]


def number(value, kind=int):
    return "<number>%s</number>" % (("%d" if kind is int else "%f") % value)


def invoke(name, arguments):
    return "<invoke name=\"%s\" returntype=\"xml\"><arguments>%s</arguments></invoke>" % (name, arguments)


def obj(**members):
    return "<object>%s</object>" % "".join(
        "<property id=\"%s\">%s</property>" % (k, v) for k, v in members.items())


class Client:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
        self.buffer = b""

    def send(self, text):
        self.sock.sendall(text.encode() + b"\0")

    def next(self):
        """The next message, parsed: (name, values)."""
        deadline = time.monotonic() + TIMEOUT
        while b"\0" not in self.buffer:
            check(time.monotonic() < deadline, "no message within %.0f s" % TIMEOUT)
            chunk = self.sock.recv(65536)
            check(chunk, "connection closed by the server")
            self.buffer += chunk
        text, _, self.buffer = self.buffer.partition(b"\0")
        return parse(text.decode("utf-8"))

    def until(self, name, skip=("kavrel", "frame", "frame2", "frame3", "frame4", "reply_to_ui")):
        """Messages up to the next one named `name`, skipping the streaming ones."""
        while True:
            got, values = self.next()
            if got == name:
                return values
            check(got in skip, "expected %s, got %s %r" % (name, got, values))

    def close(self):
        self.sock.close()


def check_connect(port):
    c = Client(port)
    name, values = c.next()
    check(name == "version", "first message %s" % name)
    check(values[:4] == [4, 2104, 1, 13479], "version numbers %r" % values)
    check(len(values) == 5 and isinstance(values[4], str) and "  " not in values[4],
          "build stamp %r" % values[4:])
    name, values = c.next()
    check(name == "resolution", "second message %s" % name)
    check(values == [{"x": DESKTOP[0], "y": DESKTOP[1]}], "resolution %r" % values)
    return c


def check_kavrel(c, centre=(960, 540)):
    """A version-0x100 client of all points: one "kavrel" per point, in pixels."""
    seen = {0: 0, 1: 0}
    while min(seen.values()) < 3:
        values = c.until("kavrel")
        check(len(values) == 6 and all(isinstance(v, int) for v in values), "kavrel values %r" % values)
        ident, action, x, y, w, h = values
        check(action in (0, 1, 2), "kavrel action %r" % values)
        if ident == 0:
            check((x, y) == centre, "touch 0 at %r, expected %r" % ((x, y), centre))
        else:
            check(ident == 1 and 480 <= x <= 480 + 15 * 19 and y == 270, "touch 1 at %r" % values)
            check((w, h) == (18, 21), "touch 1 size %r" % values)
        seen[ident] += 1


def check_frame4(port):
    c = check_connect(port)
    c.send(invoke("send_request", obj(version=number(0x300), type=number(2))))
    check(c.until("resolution") == [{"x": DESKTOP[0], "y": DESKTOP[1]}], "resolution after the request")
    name, values = c.next()
    check(name == "information", "information expected, got %s" % name)
    check(values == [527, 296, SERIAL, 0, 0], "information %r" % values)
    name, values = c.next()
    check(name == "unitprofile", "unitprofile expected, got %s" % name)
    check(values == [[0, 0, SERIAL, 527, 296, 0, 0, 1, 1]], "unitprofile %r" % values)
    first = True
    moves = 0
    while moves < 3:
        name, values = c.next()
        check(name == "frame4", "frame4 expected, got %s" % name)
        frame_number, step, points = values
        check(isinstance(frame_number, int) and isinstance(step, int), "frame head %r" % values[:2])
        check(len(points) == 2, "two touches a frame: %r" % points)
        for p in points:
            check(len(p) == 11, "frame4 point of %d values" % len(p))
            ident, action, x, y, w, h, tool, pressure, aux_int, aux_float, flags = p
            if first:
                check(action == 0, "first frame must show downs: %r" % p)
            if ident == 0:
                check((x, y) == (960, 540), "touch 0 at %r" % p)
            else:
                check((x, y, w, h) == (480 + 15 * step, 270, 18, 21), "touch 1 at step %d: %r" % (step, p))
            check((tool, pressure, aux_int, aux_float, flags) == (1, 0.5, 0, 0.0, 0), "extra values %r" % p)
            if action == 1:
                moves += 1
        first = False
    c.close()


def check_raw_resolution(port):
    c = check_connect(port)
    check_kavrel(c)
    for size in ((1920, 1080), (1000, 1000)):
        c.send(invoke("set_rawdata_resolution", obj(x=number(size[0]), y=number(size[1]))))
        check(c.until("resolution") == [{"x": DESKTOP[0], "y": DESKTOP[1]}], "desktop size answered")
        while True:
            values = c.until("kavrel")
            if values[0] == 0:
                check(values[2:4] == [size[0] // 2, size[1] // 2], "centre %r for %r" % (values, size))
                break
    c.close()


def check_ui(port):
    watcher = check_connect(port)
    ui = check_connect(port)
    ui.send(invoke("ui_command", number(6)))
    # The answer, and the notifications that go to UI clients from then on.
    replies = []
    while [6, [0]] not in replies or replies.count([3, [1]]) < 2:
        replies.append(ui.until("reply_to_ui", skip=("kavrel",)))
        check(replies[-1] in ([6, [0]], [3, [1]]), "reply_to_ui %r" % replies[-1])
    # The client that never sent a UI command gets kavrel only, for a whole second.
    deadline = time.monotonic() + 1.0
    while time.monotonic() < deadline:
        name, _ = watcher.next()
        check(name == "kavrel", "a client without UI commands got %s" % name)
    watcher.close()
    ui.close()


def check_bad_input(port, witness):
    c = check_connect(port)
    deep = "<array><property id=\"0\">" * 100 + "<null/>" + "</property></array>" * 100
    bad = [
        "2," + "x" * 2000 + ",,,,",
        "3,,,,",
        invoke("send_request", deep),
        invoke("send_request", obj(version="<string>768</string>")),
        invoke("set_rawdata_resolution", obj(x="<string>1</string>", y=number(2))),
        invoke("send_threshold", obj(move_threshold="<boolean>true</boolean>")),
        invoke("no_such_request", ""),
        "not xml at all",
        "<invoke name='send_request'>",
    ]
    for text in bad:
        c.send(text)
    c.send(invoke("get_resolution", ""))
    check(c.until("resolution") == [{"x": DESKTOP[0], "y": DESKTOP[1]}], "answer after bad input")
    c.close()
    check_kavrel(witness)  # another client goes on


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    server = subprocess.Popen([sys.argv[1]], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        port = int(server.stdout.readline())
        witness = check_connect(port)
        check_kavrel(witness)
        check_frame4(port)
        check_raw_resolution(port)
        check_ui(port)
        check_bad_input(port, witness)
        witness.close()
    except (Failure, OSError, ValueError, ET.ParseError) as error:
        print("sdk client: FAILED: %s" % error, file=sys.stderr)
        return 1
    finally:
        server.stdin.close()
        try:
            server.wait(timeout=20)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()
    if server.returncode != 0:
        print("sdk client: the server exited with %d" % server.returncode, file=sys.stderr)
        return 1
    print("sdk client: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
