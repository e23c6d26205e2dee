#!/usr/bin/env python3
"""Reads the file managers' entries bivane-shell --install wrote and runs
each as its file manager would: Dolphin and Nemo files through
configparser, their Exec split with shlex and %F replaced by the files;
Thunar's commands from uca.xml the same way; the Nautilus scripts run in the
folder with relative names. The fake bivane records what it was started
with; each record must be the argument vector the menu's action gives.

usage: check_shell_entries.py DATA_HOME CONFIG_HOME WORK RECORD
Prints "OK" or what differed."""
import configparser
import os
import shlex
import subprocess
import sys
import time
import xml.etree.ElementTree as ElementTree

data_home, config_home, work, record = sys.argv[1:5]
problems = []


def read_desktop(path):
    parser = configparser.ConfigParser(interpolation=None, strict=True)
    parser.optionxform = str
    with open(path, encoding="utf-8") as handle:
        parser.read_file(handle)
    return parser


def unescape_string(value):
    out, i = [], 0
    while i < len(value):
        if value[i] == "\\" and i + 1 < len(value):
            out.append({"s": " ", "n": "\n", "t": "\t", "r": "\r", "\\": "\\"}.get(value[i + 1], value[i + 1]))
            i += 2
        else:
            out.append(value[i])
            i += 1
    return "".join(out)


def split_exec(command):
    """An Exec value's words by the Desktop Entry rules (as a POSIX shell
    reads them, which sh judges): in double quotes a backslash escapes '"', '`', '$' and
    itself; shlex agrees where none of '`' and '$' is escaped."""
    words, word, quoted, started, i = [], [], False, False, 0
    while i < len(command):
        c = command[i]
        if quoted:
            if c == "\\" and i + 1 < len(command) and command[i + 1] in "\"`$\\":
                word.append(command[i + 1])
                i += 1
            elif c == '"':
                quoted = False
            else:
                word.append(c)
        elif c == '"':
            quoted = started = True
        elif c in " \t":
            if started:
                words.append("".join(word))
            word, started = [], False
        else:
            word.append(c)
            started = True
        i += 1
    need(not quoted, f"unclosed quote in {command!r}")
    if started:
        words.append("".join(word))
    if "\\$" not in command and "\\`" not in command:
        need(shlex.split(command) == words, f"shlex reads {command!r} otherwise")
    # A POSIX shell reads the words the same.
    by_sh = subprocess.run(["sh", "-c", 'printf "%s\\0" ' + command], capture_output=True, check=False).stdout
    need(by_sh.decode().split("\0")[:-1] == words, f"sh reads {command!r} otherwise")
    return words


def argv_of(command, files):
    words = []
    for word in split_exec(command):
        if word == "%F":
            words.extend(files)
        else:
            words.append(word.replace("%%", "%"))
    return words


def take_record():
    for _ in range(100):
        if os.path.exists(record):
            with open(record, encoding="utf-8") as handle:
                lines = handle.read().splitlines()
            os.unlink(record)
            return lines
        time.sleep(0.05)
    return None


def need(condition, what):
    if not condition:
        problems.append(what)


def run_sequence(form, run):
    f1, f2, f3 = (os.path.join(work, name) for name in ("a b.txt", "c\"d.txt", "-e.txt"))
    expected = [
        ([("compare", [f1, f2])], ["--default", "--", f1, f2]),
        ([("compare", [f1, f2, f3])], ["--default", "--", f3, f1, f2]),
        ([("select-first", [f1]), ("compare-to-first", [f2])], ["--default", "--", f1, f2]),
        ([("select-ancestor", [f3]), ("select-first", [f1]), ("compare-with-ancestor", [f2])],
         ["--default", "--", f3, f1, f2]),
        ([("open-conflict", [f1])], ["--open-conflict", "--", f1]),
    ]
    for steps, wanted in expected:
        for verb, files in steps:
            run(verb, files)
        got = take_record()
        need(got == wanted, f"{form} {[s[0] for s in steps]}: {got} instead of {wanted}")


# Dolphin
menus = os.path.join(data_home, "kio/servicemenus")
several = read_desktop(os.path.join(menus, "bivane-compare.desktop"))
single = read_desktop(os.path.join(menus, "bivane-single.desktop"))
dolphin = {}
for parser, count in ((several, 1), (single, 5)):
    entry = parser["Desktop Entry"]
    need(entry.get("Type") == "Service", "Dolphin: Type")
    need(entry.get("MimeType") == "all/all;", "Dolphin: MimeType")
    actions = [a for a in entry.get("Actions", "").split(";") if a]
    need(len(actions) == count, f"Dolphin: {len(actions)} actions")
    for action in actions:
        section = parser["Desktop Action " + action]
        for key in ("Name", "Name[de]", "Name[fr]", "Name[it]", "Name[es]"):
            need(section.get(key), f"Dolphin {action}: {key}")
        need("%F" in section.get("Exec", ""), f"Dolphin {action}: Exec without %F")
        dolphin[action] = unescape_string(section["Exec"])
need(several["Desktop Entry"].get("X-KDE-MinNumberOfUrls") == "2", "Dolphin: minimum")
need(several["Desktop Entry"].get("X-KDE-MaxNumberOfUrls") == "3", "Dolphin: maximum")
need(single["Desktop Entry"].get("X-KDE-MaxNumberOfUrls") == "1", "Dolphin: single maximum")
for key in ("X-KDE-Submenu", "X-KDE-Submenu[de]", "X-KDE-Submenu[fr]", "X-KDE-Submenu[it]", "X-KDE-Submenu[es]"):
    need(single["Desktop Entry"].get(key) == "Quenmoor", f"Dolphin: {key}")
for name in ("bivane-compare.desktop", "bivane-single.desktop"):
    need(os.access(os.path.join(menus, name), os.X_OK), f"Dolphin: {name} not executable")

# Nemo
nemo = {}
for verb in ("select-first", "select-ancestor", "compare-to-first", "compare-with-ancestor", "compare", "open-conflict"):
    section = read_desktop(os.path.join(data_home, "nemo/actions", f"bivane-{verb}.nemo_action"))["Nemo Action"]
    need(section.get("Selection") == ("m" if verb == "compare" else "s"), f"Nemo {verb}: Selection")
    need(section.get("Extensions") == "any;", f"Nemo {verb}: Extensions")
    need(section.get("Name") and section.get("Comment"), f"Nemo {verb}: Name and Comment")
    nemo[verb] = unescape_string(section["Exec"])

# Thunar
thunar = {}
for action in ElementTree.parse(os.path.join(config_home, "Thunar/uca.xml")).getroot().iter("action"):
    unique_id = action.findtext("unique-id") or ""
    if unique_id.startswith("bivane-"):
        need(action.findtext("patterns") == "*", f"Thunar {unique_id}: patterns")
        need(action.find("directories") is not None and action.find("other-files") is not None,
             f"Thunar {unique_id}: files and directories")
        thunar[unique_id[len("bivane-"):]] = action.findtext("command")
need(len(thunar) == 6, f"Thunar: {len(thunar)} actions")

# Nautilus: the scripts' names are the labels; each script's verb is its last word but the arguments.
scripts = os.path.join(data_home, "nautilus/scripts/Quenmoor")
nautilus = {}
for name in os.listdir(scripts):
    path = os.path.join(scripts, name)
    need(os.access(path, os.X_OK), f"Nautilus: {name} not executable")
    with open(path, encoding="utf-8") as handle:
        words = shlex.split(handle.read().splitlines()[1])
    nautilus[words[2]] = path
need(len(nautilus) == 6, f"Nautilus: {len(nautilus)} scripts")


def by_command(table):
    return lambda verb, files: subprocess.run(argv_of(table[verb], files), cwd="/", check=False)


run_sequence("Dolphin", by_command(dolphin))
run_sequence("Nemo", by_command(nemo))
run_sequence("Thunar", by_command(thunar))
run_sequence("Nautilus", lambda verb, files: subprocess.run(
    [nautilus[verb]] + [os.path.relpath(f, work) for f in files], cwd=work, check=False))
print("OK" if not problems else "\n".join(problems))
