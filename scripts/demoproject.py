#!/usr/bin/env python3
"""Prepares the live demo project of ./run.sh (build/demo/LiveBus.zorpro).

    demoproject.py TEMPLATE PROJECT GATEWAY

The first start makes PROJECT from TEMPLATE, with the simulated gateway's
address GATEWAY ("127.0.0.1:<port>") for "@GATEWAY@". From then on the
project is the user's: whatever they saved stays, whatever its interfaces
point at, and the file is never made anew.

The simulated gateway takes a new port at every start, so the interface the
demo ships with on it follows the gateway. The script knows that interface by
its own mark, not by its address: the Port it writes carries the address it
wrote, <Port simulatedGateway="127.0.0.1:N">127.0.0.1:N</Port> (the program
keeps the attribute through its saves). A Port is moved to the new address
only while it still holds what the script wrote there; one the user pointed
elsewhere keeps their address, and so does every interface without the mark.
Nothing else in the file changes. What the script did goes to standard error,
naming each interface.
"""
import os
import re
import sys
import tempfile
import xml.etree.ElementTree as ElementTree
from xml.sax.saxutils import escape, unescape

MARK = "simulatedGateway"
ENTITIES = {"&quot;": '"', "&apos;": "'"}
# A marked Port with its text, as the program writes it (attributes in any
# order, the mark among them).
MARKED_PORT = re.compile(r'<Port(\s[^>]*?)?\s' + MARK + r'="([^"]*)"([^>]*)>([^<]*)</Port>')


def say(text):
    print("== " + text, file=sys.stderr)


def text_of(raw):
    return unescape(raw, ENTITIES)


def marked_interfaces(text):
    """(label, address the script wrote, address the Port holds) of every
    marked Port, in file order."""
    root = ElementTree.fromstring(text.encode("utf-8"))
    parents = {child: parent for parent in root.iter() for child in parent}
    found = []
    for port in root.iter("Port"):
        if MARK not in port.attrib:
            continue
        module = parents.get(port)
        while module is not None and module.tag != "module":
            module = parents.get(module)
        label = module.get("label", "") if module is not None else ""
        found.append((label, port.get(MARK), (port.text or "").strip()))
    return found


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


def main(template, project, gateway):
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
        interfaces = marked_interfaces(text)
    except (UnicodeDecodeError, ElementTree.ParseError) as error:
        say("demo project %s left as it is: it cannot be read (%s)" % (project, error))
        return 0

    moved = [i for i in interfaces if i[2] == i[1] and i[1] != gateway]
    for label, written, holds in interfaces:
        if holds == written:
            if written != gateway:
                say("demo project %s: %s follows the simulated gateway, %s -> %s" % (project, label, written, gateway))
        else:
            say("demo project %s: %s points at %s, as saved, and is kept (the simulated gateway is at %s)"
                % (project, label, holds or "nothing", gateway))
    if not interfaces:
        say("demo project %s kept as saved: none of its interfaces is the one this script points at the simulated "
            "gateway, now at %s (remove the file to have the demo made anew)" % (project, gateway))
    if not moved:
        return 0

    def follow(match):
        if text_of(match.group(4)).strip() != text_of(match.group(2)):
            return match.group(0)
        address = escape(gateway, ENTITIES)
        return '<Port%s %s="%s"%s>%s</Port>' % (match.group(1) or "", MARK, address, match.group(3), address)

    write_replacing(project, MARKED_PORT.sub(follow, text))
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 4:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        sys.exit(2)
    sys.exit(main(*sys.argv[1:]))
