#!/usr/bin/env python3
"""relay_demo_test.py SCRIPT BIN_DIR

scripts/run-relay on the built program folder with a drag scene: the relay prints one
down, updates left to right on one line of the primary display and one up, all with
one id, and nothing else; the script exits 0 after "KavrelRelay /q". Its standard
error is a terminal (scripts/on-terminal), as a user's is: the run shows no error there.
"""

import os
import re
import subprocess
import sys
import tempfile

# The drag rests 400 ms on its start, so a loaded machine that starts the engine's
# frame reading late still sees the touch land there.
SCENE = "0 down 0 200 280\n400 move 0 200 280\n1400 move 0 800 280\n1500 up 0\n1700 end\n"
LINE = re.compile(r"^(\d+) (down|update|up) id=(\d+) x=(-?\d+) y=(-?\d+) w=(\d+) h=(\d+)$")


def fail(text, output):
    sys.stderr.write("relay_demo_test: FAIL: %s\n--- output ---\n%s\n" % (text, output))
    sys.exit(1)


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    with tempfile.TemporaryDirectory(prefix="relay-demo-") as tmp:
        scene = os.path.join(tmp, "drag.scene")
        with open(scene, "w") as f:
            f.write(SCENE)
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        tty = os.path.join(tmp, "run-relay.tty")
        on_terminal = os.path.join(os.path.dirname(os.path.abspath(argv[1])), "on-terminal")
        run = subprocess.run([sys.executable, on_terminal, tty, "bash", argv[1], "--bin", argv[2], scene],
                             env=env, capture_output=True, text=True, timeout=120)
        with open(tty) as f:
            terminal = f.read()
    out = run.stdout
    errors = [line for line in terminal.splitlines() if re.match(r"^\S+: (error|warning): ", line.strip())]
    if errors:
        fail("errors on the terminal: " + " | ".join(errors), out)
    if run.returncode != 0:
        fail("run-relay exited %d: %s" % (run.returncode, terminal), out)
    contacts = [LINE.match(line) for line in out.splitlines() if line.strip()]
    if not contacts or None in contacts:
        fail("lines that are no contacts, or none", out)
    kinds = [m.group(2) for m in contacts]
    ids = {m.group(3) for m in contacts}
    xs = [int(m.group(4)) for m in contacts]
    ys = [int(m.group(5)) for m in contacts]
    if len(contacts) < 3 or kinds[0] != "down" or kinds[-1] != "up" or set(kinds[1:-1]) != {"update"}:
        fail("not one down, updates and one up", out)
    if len(ids) != 1:
        fail("more than one id", out)
    if any(b < a for a, b in zip(xs, xs[1:])) or xs[-1] - xs[0] < 600:
        fail("the drag does not go left to right", out)
    if max(ys) - min(ys) > 8 or not all(0 <= x < 1920 for x in xs) or not all(0 <= y < 1080 for y in ys):
        fail("the drag leaves its line or the primary display", out)
    print("relay_demo_test: %d contacts, x %d..%d, y %d" % (len(contacts), xs[0], xs[-1], ys[0]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
