#!/usr/bin/env python3
"""W3C XML conformance run over our XML parser.

  xmlts.py list SUITE
      Prints every test case of SUITE/xmlconf.xml as "ID<TAB>path".
  xmlts.py check SUITE OURS DIFFERENCES [--write]
      Judges what our parser read (OURS: one line per case, written by the
      conformance test: "ID<TAB>code<TAB>events") against the cases' types
      and against what python's expat reads, prints the count of every
      excluded category, and compares the cases that differ with the
      committed list DIFFERENCES ("ID<TAB>reason" lines, "#" comments). Exit
      status 0 only when they are the same set: a difference not listed and a
      listed case that no longer differs both fail. With --write, the list is
      rewritten: known reasons are kept, new cases get a proposed one.

Events of a case: space-separated; "S<hex name>" starts an element,
"A<hex name>:<hex value>" is one of its attributes, "T<hex text>" a text,
"E" ends the element (comments and processing instructions left out).

Each case's URI is resolved against the folder of the description file that
holds it, not by xml:base (one block's xml:base names the wrong folder).
"""
import os
import re
import sys
import xml.parsers.expat

# Categories left out of the judged subset, in the order they are applied.
CATEGORIES = [
    ("error", "TYPE error (optional errors)"),
    ("xml11", "XML 1.1 (VERSION or RECOMMENDATION)"),
    ("namespaces", "namespace cases (RECOMMENDATION NS1.0, NS1.1, NS1.0-errata1e)"),
    ("edition", "EDITION without 5"),
    ("entities", "ENTITIES other than none"),
    ("doctype", "document type declaration"),
    ("cdata", "CDATA section"),
    ("encoding", "encoding declaration other than UTF-8, UTF-16, US-ASCII"),
]
NAMESPACE_RECOMMENDATIONS = {"NS1.0", "NS1.1", "NS1.0-errata1e"}
ENCODINGS = {"utf-8", "utf-16", "us-ascii"}


def read_cases(suite):
    """The TEST elements of the index, with their resolved paths, in order."""
    cases = []
    files = [os.path.join(suite, "xmlconf.xml")]

    def start(name, attributes):
        if name == "TEST":
            case = dict(attributes)
            case["path"] = os.path.normpath(os.path.join(os.path.dirname(files[-1]), case["URI"]))
            cases.append(case)

    def external(context, base, system_id, public_id):
        if system_id is None or not system_id.endswith(".xml"):
            return 1  # the DTD of the descriptions: not needed
        path = os.path.normpath(os.path.join(os.path.dirname(files[-1]), system_id))
        sub = parser_stack[-1].ExternalEntityParserCreate(context)
        sub.StartElementHandler = start
        sub.ExternalEntityRefHandler = external
        files.append(path)
        parser_stack.append(sub)
        with open(path, "rb") as f:
            sub.Parse(f.read(), True)
        parser_stack.pop()
        files.pop()
        return 1

    parser = xml.parsers.expat.ParserCreate()
    parser.StartElementHandler = start
    parser.ExternalEntityRefHandler = external
    parser_stack = [parser]
    with open(files[0], "rb") as f:
        parser.Parse(f.read(), True)
    return cases


def document_text(data):
    """The document as text after its byte-order mark, for the scans."""
    if data.startswith(b"\xef\xbb\xbf"):
        return data[3:].decode("utf-8", "replace")
    if data.startswith(b"\xff\xfe"):
        return data[2:].decode("utf-16-le", "replace")
    if data.startswith(b"\xfe\xff"):
        return data[2:].decode("utf-16-be", "replace")
    return data.decode("latin-1")


def category(case):
    """The excluded category of a case, or None when it is judged."""
    if case.get("TYPE") == "error":
        return "error"
    if case.get("VERSION") == "1.1" or case.get("RECOMMENDATION") == "XML1.1":
        return "xml11"
    if case.get("RECOMMENDATION") in NAMESPACE_RECOMMENDATIONS:
        return "namespaces"
    edition = case.get("EDITION")
    if edition is not None and "5" not in edition.split():
        return "edition"
    if case.get("ENTITIES", "none") != "none":
        return "entities"
    with open(case["path"], "rb") as f:
        text = document_text(f.read())
    if "<!DOCTYPE" in text:
        return "doctype"
    if "<![CDATA[" in text:
        return "cdata"
    m = re.match(r"<\?xml[^>]*?encoding\s*=\s*[\"']([^\"']*)[\"']", text)
    if m and m.group(1).lower() not in ENCODINGS:
        return "encoding"
    return None


def reference_events(path):
    """What expat reads: (events, None) or (None, its error)."""
    events = []
    texts = []

    def flush():
        if texts:
            events.append(("T", "".join(texts)))
            texts.clear()

    def start(name, attributes):
        flush()
        events.append(("S", name))
        for i in range(0, len(attributes), 2):
            events.append(("A", attributes[i], attributes[i + 1]))

    def end(name):
        flush()
        events.append(("E",))

    parser = xml.parsers.expat.ParserCreate()
    parser.ordered_attributes = True
    parser.StartElementHandler = start
    parser.EndElementHandler = end
    parser.CharacterDataHandler = texts.append
    try:
        with open(path, "rb") as f:
            parser.Parse(f.read(), True)
    except xml.parsers.expat.ExpatError as e:
        return None, str(e)
    return [e for e in events if not (e[0] == "T" and e[1] == "")], None


def normal_text(text):
    return text.replace("\r\n", "\n").replace("\r", "\n")


def normal_value(value):
    return re.sub(r"[\t\n]", " ", normal_text(value))


def our_events(encoded):
    """Our events, decoded, with line ends and attribute values normalised as
    XML does, adjacent texts merged, empty ones and the whitespace between
    top-level nodes dropped."""
    def text(h):
        return bytes.fromhex(h).decode("utf-8", "surrogateescape")

    events = []
    depth = 0
    for item in encoded.split():
        kind = item[0]
        if kind == "S":
            events.append(("S", text(item[1:])))
            depth += 1
        elif kind == "A":
            name, value = item[1:].split(":")
            events.append(("A", text(name), normal_value(text(value))))
        elif kind == "T":
            t = normal_text(text(item[1:]))
            if depth == 0 and t.strip(" \t\n") == "":
                continue
            if events and events[-1][0] == "T":
                events[-1] = ("T", events[-1][1] + t)
            else:
                events.append(("T", t))
        elif kind == "E":
            events.append(("E",))
            depth -= 1
    return [e for e in events if not (e[0] == "T" and e[1] == "")]


def first_difference(ours, theirs):
    for i, (a, b) in enumerate(zip(ours, theirs)):
        if a != b:
            return "event %d: ours %r, expat %r" % (i, a, b)
    if len(ours) != len(theirs):
        return "ours has %d events, expat %d" % (len(ours), len(theirs))
    return None


def judge(case, code, encoded):
    """None when our answer is right, else a short account of the difference."""
    kind = case["TYPE"]
    if kind == "not-wf":
        empty = os.path.getsize(case["path"]) == 0
        wanted = 1039 if empty else 1117
        return None if code == wanted else "not-wf answered %d" % code
    expected, error = reference_events(case["path"])
    if expected is None:
        return "reference parser rejects: %s" % error
    if code != 0:
        return "%s answered %d" % (kind, code)
    return first_difference(our_events(encoded), expected)


def read_list(path):
    listed = {}
    if not os.path.exists(path):
        return listed
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            case_id, _, reason = line.partition("\t")
            listed[case_id] = reason
    return listed


def main(argv):
    if len(argv) >= 2 and argv[0] == "list":
        for case in read_cases(argv[1]):
            print("%s\t%s" % (case["ID"], case["path"]))
        return 0
    if len(argv) < 4 or argv[0] != "check":
        print(__doc__, file=sys.stderr)
        return 2
    suite, ours_path, list_path = argv[1:4]
    write = "--write" in argv[4:]
    cases = read_cases(suite)
    ours = {}
    with open(ours_path, encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            ours[fields[0]] = (int(fields[1]), fields[2] if len(fields) > 2 else "")

    counts = {name: 0 for name, _ in CATEGORIES}
    differing = {}
    judged = 0
    missing = []
    for case in cases:
        if case["ID"] not in ours:
            missing.append(case["ID"])
            continue
        excluded = category(case)
        if excluded:
            counts[excluded] += 1
            continue
        judged += 1
        code, encoded = ours[case["ID"]]
        difference = judge(case, code, encoded)
        if difference:
            differing[case["ID"]] = (case, difference)

    print("%d cases, %d parsed" % (len(cases), len(ours)))
    for name, title in CATEGORIES:
        print("excluded, %s: %d" % (title, counts[name]))
    print("judged: %d, differing: %d" % (judged, len(differing)))

    listed = read_list(list_path)
    if write:
        with open(list_path, "w", encoding="utf-8") as f:
            f.write("# W3C conformance cases where our parser's answer differs, with the rule behind each\n")
            f.write("# (tools/xmlts.py check; the list may only shrink). ID<TAB>reason\n")
            for case_id, (case, difference) in differing.items():
                reason = listed.get(case_id) or "TODO %s: %s" % (difference, " ".join(case.get("SECTIONS", "").split()))
                f.write("%s\t%s\n" % (case_id, reason))
        print("wrote %s" % list_path)
        return 0

    failures = 0
    for case_id in missing:
        print("NOT PARSED: %s" % case_id)
        failures += 1
    for case_id, (case, difference) in differing.items():
        if case_id not in listed:
            print("NEW DIFFERENCE: %s (%s): %s" % (case_id, case["path"], difference))
            failures += 1
    for case_id in listed:
        if case_id not in differing:
            print("NO LONGER DIFFERS (remove it from the list): %s" % case_id)
            failures += 1
    print("result: %s" % ("ok" if failures == 0 else "%d problems" % failures))
    return 0 if failures == 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
