#!/usr/bin/env python3
"""Writes the seeds the fuzz targets start from, made from the test fixtures so they
cannot drift from them: MakeSeeds.py SOURCE_ROOT OUT_DIR [PARSERCFG_JYX]."""
import pathlib
import shutil
import sys

MAX_SEED = 64 * 1024


def hex_datagrams(path):
    """The datagrams of a .hex fixture: hex bytes, '#' comments, blocks split by '--'."""
    blocks, current = [], []
    for line in path.read_text().splitlines():
        line = line.split("#", 1)[0].strip()
        if line == "--":
            blocks.append(bytes(current))
            current = []
        elif line:
            current.extend(int(word, 16) for word in line.split())
    if current:
        blocks.append(bytes(current))
    return [b for b in blocks if b]


def main():
    src = pathlib.Path(sys.argv[1])
    out = pathlib.Path(sys.argv[2])
    jyx = pathlib.Path(sys.argv[3]) if len(sys.argv) > 3 else None
    seeds = {}

    def add(target, name, data):
        if len(data) <= MAX_SEED:
            seeds.setdefault(target, {})[name] = data

    for path in sorted((src / "tuio/test/data").glob("*.hex")):
        for i, datagram in enumerate(hex_datagrams(path)):
            add("tuio_datagram", f"{path.stem}_{i}", datagram)
    for path in sorted((src / "tuio/test/data").glob("xml_*.xml")):
        add("tuio_xml", path.stem, path.read_bytes())
        add("tcp_text_framing", path.stem, b"\x07" + path.read_bytes() + b"\0")
    for path in sorted((src / "foundation/test/data").glob("status_*.bin")):
        add("notify_value", path.stem, path.read_bytes()[13:])
        add("notify_value", path.stem + "_whole", path.read_bytes())
    for path in sorted((src / "tracking/test/data/ftd").glob("*")):
        add("force_table_file", path.name, path.read_bytes())
    for name in ("parsercfg.xml", "parser-builtin.xml"):
        path = src / "config" / name
        if path.exists():
            add("parser_config", path.stem, path.read_bytes())
            add("scrambled_file", path.stem, path.read_bytes())
    if jyx is not None and jyx.exists():
        add("scrambled_file", "parsercfg_jyx", jyx.read_bytes())
    for path in sorted((src / "device/test/data").glob("*.xml")):
        add("device_config", path.stem, path.read_bytes())

    for target, files in seeds.items():
        folder = out / target
        if folder.exists():
            shutil.rmtree(folder)
        folder.mkdir(parents=True)
        for name, data in files.items():
            (folder / name).write_bytes(data)


if __name__ == "__main__":
    main()
