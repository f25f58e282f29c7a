#!/usr/bin/env python3
"""Copies the files the live demo of ./run.sh uses beside its project
(the operator screen, the automation script, the device description, the
sample firmware) and keeps them up to date.

    demofiles.py SOURCE DEMO FILE...

Each FILE (a path relative to both folders) is copied from SOURCE
(resources/demo) into DEMO (build/demo) when it is missing there. A copy that
is still as this script wrote it is renewed when the shipped file changed
(an updated clone: `git pull`); one the user changed since is kept, and the
script says so at each start while it differs from the shipped file. What the
script wrote is recorded in DEMO/.shipped, a SHA-256 and the path a line (the
form `sha256sum -c` reads). A copy made before that record existed counts as
written by the script when it equals a version of the shipped file that the
clone's history holds (git); otherwise it is kept.
"""
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

RECORD = ".shipped"


def say(text):
    print("== " + text, file=sys.stderr)


def digest(path):
    with open(path, "rb") as data:
        return hashlib.sha256(data.read()).hexdigest()


def git_blob_id(path):
    with open(path, "rb") as data:
        contents = data.read()
    return hashlib.sha1(b"blob %d\0" % len(contents) + contents).hexdigest()


def shipped_versions(source_file):
    """The blob ids of every version of the shipped file that the clone's
    history holds; empty without git or history."""
    folder = os.path.dirname(os.path.abspath(source_file))
    try:
        log = subprocess.run(["git", "-C", folder, "log", "--all", "--format=", "--raw", "--no-abbrev", "--",
                              os.path.basename(source_file)],
                             capture_output=True, text=True, timeout=60)
    except (OSError, subprocess.SubprocessError):
        return set()
    if log.returncode != 0:
        return set()
    versions = set()
    for line in log.stdout.splitlines():
        # ":100644 100644 <before> <after> M\tpath"
        fields = line.split("\t")[0].split()
        if line.startswith(":") and len(fields) >= 4:
            versions.update(blob for blob in fields[2:4] if blob.strip("0"))
    return versions


def read_record(path):
    record = {}
    if os.path.exists(path):
        with open(path, encoding="utf-8", errors="replace") as lines:
            for line in lines:
                written, _, name = line.rstrip("\n").partition("  ")
                if name:
                    record[name] = written
    return record


def write_record(path, record):
    folder = os.path.dirname(os.path.abspath(path))
    handle, temporary = tempfile.mkstemp(dir=folder, prefix=".shipped-")
    with os.fdopen(handle, "w", encoding="utf-8") as out:
        for name in sorted(record):
            out.write("%s  %s\n" % (record[name], name))
    os.replace(temporary, path)


def copy_replacing(source, target):
    """The whole file or nothing: a failed copy leaves the target as it was."""
    folder = os.path.dirname(os.path.abspath(target))
    os.makedirs(folder, exist_ok=True)
    handle, temporary = tempfile.mkstemp(dir=folder, prefix=".demofile-")
    os.close(handle)
    try:
        shutil.copyfile(source, temporary)
        os.chmod(temporary, 0o644)
        os.replace(temporary, target)
    except BaseException:
        if os.path.exists(temporary):
            os.remove(temporary)
        raise


def main(source_dir, demo_dir, names):
    record_path = os.path.join(demo_dir, RECORD)
    record = read_record(record_path)
    for name in names:
        source = os.path.join(source_dir, name)
        target = os.path.join(demo_dir, name)
        shipped = digest(source)
        if not os.path.exists(target):
            copy_replacing(source, target)
            record[name] = shipped
            continue
        present = digest(target)
        if present == shipped:
            record[name] = shipped
            continue
        written = record.get(name)
        as_written = present == written if written else git_blob_id(target) in shipped_versions(source)
        if as_written:
            copy_replacing(source, target)
            record[name] = shipped
            say("demo file %s renewed from %s (the shipped file changed)" % (target, source))
        else:
            say("demo file %s kept as you changed it (the shipped one, %s, differs; remove yours to have it "
                "copied anew)" % (target, source))
    write_record(record_path, record)
    return 0


if __name__ == "__main__":
    if len(sys.argv) < 4:
        print(__doc__.strip().splitlines()[4].strip(), file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1], sys.argv[2], sys.argv[3:]))
