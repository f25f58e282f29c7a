#!/usr/bin/env python3
"""Prepares the live demo project of ./run.sh (build/demo/LiveBus.zorpro).

    demoproject.py TEMPLATE PROJECT GATEWAY [STARTED]

The first start makes PROJECT from TEMPLATE, with the simulated gateway's
address GATEWAY ("127.0.0.1:<port>") for "@GATEWAY@". From then on the
project is the user's: whatever they saved stays, and the file is never made
anew.

The simulated gateway takes a new port at every start, so an interface of the
demo that points at a simulated gateway ./run.sh started, now or in an
earlier run, follows the gateway to its new port; every other address stays
as saved (a network gateway, an adapter, a local gateway of the user's own).
The gateways ./run.sh started are the addresses listed in the file STARTED,
one a line (./run.sh adds each gateway it starts), and the address the
script wrote into the shipped interface's Port, which carries it as its own
mark: <Port simulatedGateway="127.0.0.1:N">127.0.0.1:N</Port> (the program
keeps the attribute through its saves). A Port pointed elsewhere and later
back to an address ./run.sh printed follows again. Only such Port lines
change (a marked one's mark with them); what the script did goes to standard
error, naming each interface.
"""
import os
import re
import sys
import tempfile
import xml.etree.ElementTree as ElementTree
from xml.sax.saxutils import escape, unescape

MARK = "simulatedGateway"
ENTITIES = {"&quot;": '"', "&apos;": "'"}
# A Port with its text, as the program writes it (attributes in any order).
PORT = re.compile(r'<Port((?:\s[^>]*?)?)>([^<]*)</Port>')
MARK_ATTRIBUTE = re.compile(r'(\s' + MARK + r'=")([^"]*)(")')


def say(text):
    print("== " + text, file=sys.stderr)


def text_of(raw):
    return unescape(raw, ENTITIES)


def ports(text):
    """(label, mark or None, address the Port holds) of every Port, in file
    order."""
    root = ElementTree.fromstring(text.encode("utf-8"))
    parents = {child: parent for parent in root.iter() for child in parent}
    found = []
    for port in root.iter("Port"):
        module = parents.get(port)
        while module is not None and module.tag != "module":
            module = parents.get(module)
        label = module.get("label", "") if module is not None else ""
        found.append((label, port.get(MARK), (port.text or "").strip()))
    return found


def started_gateways(path):
    """The addresses of the simulated gateways ./run.sh started, as listed."""
    if not path or not os.path.exists(path):
        return set()
    with open(path, encoding="utf-8", errors="replace") as listed:
        return {line.strip() for line in listed if line.strip()}


def write_replacing(path, text):
    """Replaces the file as a whole, keeping its permissions: a failed write
    leaves it as it was."""
    folder = os.path.dirname(os.path.abspath(path))
    mode = os.stat(path).st_mode & 0o7777
    handle, temporary = tempfile.mkstemp(dir=folder, prefix=".demoproject-")
    try:
        with os.fdopen(handle, "wb") as out:
            out.write(text.encode("utf-8"))
        os.chmod(temporary, mode)
        os.replace(temporary, path)
    except BaseException:
        if os.path.exists(temporary):
            os.remove(temporary)
        raise


def main(template, project, gateway, started_file=None):
    if not os.path.exists(project):
        with open(template, encoding="utf-8") as source:
            text = source.read().replace("@GATEWAY@", escape(gateway, ENTITIES))
        with open(project, "w", encoding="utf-8") as out:
            out.write(text)
        say("demo project %s made from %s, on the simulated gateway %s" % (project, template, gateway))
        return 0

    with open(project, "rb") as source:
        raw = source.read()
    try:
        text = raw.decode("utf-8")
        found = ports(text)
    except (UnicodeDecodeError, ElementTree.ParseError) as error:
        say("demo project %s left as it is: it cannot be read (%s)" % (project, error))
        return 0

    started = started_gateways(started_file) | {mark for _, mark, _ in found if mark}

    def follows(address):
        return address in started and address != gateway

    moved = False
    for label, mark, holds in found:
        if follows(holds):
            moved = True
            say("demo project %s: %s follows the simulated gateway, %s -> %s" % (project, label, holds, gateway))
        elif mark is not None and holds != gateway:
            say("demo project %s: %s points at %s, as saved, and is kept (the simulated gateway is at %s)"
                % (project, label, holds or "nothing", gateway))
    if not moved and not any(mark is not None or holds == gateway for _, mark, holds in found):
        say("demo project %s kept as saved: none of its interfaces is the one this script points at the simulated "
            "gateway, now at %s (remove the file to have the demo made anew)" % (project, gateway))
    if not moved:
        return 0

    address = escape(gateway, ENTITIES)

    def follow(match):
        if not follows(text_of(match.group(2)).strip()):
            return match.group(0)
        attributes = MARK_ATTRIBUTE.sub(lambda m: m.group(1) + address + m.group(3), match.group(1))
        return '<Port%s>%s</Port>' % (attributes, address)

    write_replacing(project, PORT.sub(follow, text))
    return 0


if __name__ == "__main__":
    if len(sys.argv) not in (4, 5):
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        sys.exit(2)
    sys.exit(main(*sys.argv[1:]))
