#!/usr/bin/env python3
"""Groups the project's headers into chains for the header check (cmake/Kavrel.cmake).

A chain is a list of headers in which each one is included, directly or through
others, by every header after it. Compiling a chain's headers one after the other in
one source checks each of them as if it were compiled alone: a header sees before
it only headers that it includes itself, so nothing it misses can come from them,
and the source costs what the last header costs alone. The fewest chains that cover
every header come from a maximum matching between "included by" pairs.

    HeaderCheckChains.py ROOT OUTPUT HEADER...

HEADER paths are relative to ROOT (as they are included). OUTPUT gets one chain per
line, its headers separated by spaces, the header that includes all the others last.
"""
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def chains(root, headers):
    known = set(headers)
    direct = {}
    for header in headers:
        with open("%s/%s" % (root, header), encoding="utf-8", errors="replace") as f:
            direct[header] = [h for h in INCLUDE.findall(f.read()) if h in known and h != header]
    closure = {}

    def below(header, path=()):
        if header not in closure:
            found = set()
            for h in direct[header]:
                if h not in path:
                    found.add(h)
                    found |= below(h, path + (header,))
            closure[header] = found
        return closure[header]

    for header in headers:
        below(header)
    # above[a]: the headers that include a (directly or not), sorted for a fixed result.
    above = {a: sorted(b for b in headers if a in closure[b] and b not in closure[a]) for a in headers}
    successor_of = {}  # a -> the next header of its chain
    predecessor_of = {}
    sys.setrecursionlimit(100000)

    def augment(a, seen):
        for b in above[a]:
            if b in seen:
                continue
            seen.add(b)
            if b not in predecessor_of or augment(predecessor_of[b], seen):
                predecessor_of[b] = a
                successor_of[a] = b
                return True
        return False

    for a in sorted(headers):
        augment(a, set())
    result = []
    for start in sorted(h for h in headers if h not in predecessor_of):
        chain = [start]
        while chain[-1] in successor_of:
            chain.append(successor_of[chain[-1]])
        result.append(chain)
    return result


def main():
    root, output, headers = sys.argv[1], sys.argv[2], sorted(set(sys.argv[3:]))
    text = "".join(" ".join(chain) + "\n" for chain in chains(root, headers))
    try:
        with open(output, encoding="utf-8") as f:
            if f.read() == text:
                return 0
    except OSError:
        pass
    with open(output, "w", encoding="utf-8") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
