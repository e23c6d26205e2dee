#!/usr/bin/env python3
"""Writes the main window's two menu bars into data/ui/vqsccmerge-menus-toolbars.xrc.

The main bar ("fnMergeMainMenuBar") holds an item for every named command of
the command tables (the main window's, the common document commands and the
document types'), grouped into the top menus by their XRC names, plus the
items the main window looks up itself: the Toolbars submenu
(ID_VIEW_TOOLBARS), the "Languages" submenu (ID_VIEW_LANGUAGES), the
document-options submenu (ID_MENU_EDIT_DOC_OPTIONS) and the Macros menu's
reload item followed by a separator (the macros' items go after it). The
locked bar ("fnMergeLockedMenuBar") only saves and quits. Commands that only
have a number (popup menus' own) have no menu-bar item. Run it after
changing a table; the XRC file is kept in the tree.
"""
import os
import re
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
TABLES = ["gui/coordinators/gui_commands.cpp", "documents/doc_command_tables.cpp", "documents/text/doc_text_type.cpp"]
XRC = os.path.join(ROOT, "data", "ui", "vqsccmerge-menus-toolbars.xrc")
BEGIN = "  <!-- The main window's menu bars (tools/make_menu_bars.py writes them). -->\n"
END = "  <!-- End of the main window's menu bars. -->\n"
STANDARD = {5007: "wxID_UNDO", 5008: "wxID_REDO", 5014: "wxID_ABOUT", 5022: "wxID_PREFERENCES", 5031: "wxID_CUT",
            5032: "wxID_COPY", 5033: "wxID_PASTE", 5037: "wxID_SELECTALL", 5038: "wxID_DELETE"}
STANDARD_LABELS = {"wxID_UNDO": "&Undo", "wxID_REDO": "&Redo", "wxID_ABOUT": "&About...",
                   "wxID_PREFERENCES": "&Preferences...", "wxID_CUT": "Cu&t", "wxID_COPY": "&Copy",
                   "wxID_PASTE": "&Paste", "wxID_SELECTALL": "Select &All", "wxID_DELETE": "&Delete"}
MENUS = ["&File", "&Edit", "&Side", "&Actions", "&View", "&Go To", "&Macros", "&Window", "&Help"]
CHECKABLE = re.compile(r"^ID_(OPTIONS_|IMAGE_SHOW_|IMAGE_ALIGN_|IMAGE_MODE_|VIEW_HORIZONTAL$|VIEW_DIFF3$|"
                       r"VIEW_SWAP_2_3$|EDIT_WRITE_MODE$|VIEW_LOGS$|VIEW_HISTORY_PANEL$|RUN_FOLDERS_VISIT$|"
                       r"IMAGE_RESPECT_RATIO$|IMAGE_DIFF_CH_PER_CH$)")


def rows():
    pattern = re.compile(r'\{(u"([A-Za-z0-9_]+)"|nullptr), *(\d+), *[^,]+, *(u"[^"]*"|nullptr)')
    seen = []
    for table in TABLES:
        with open(os.path.join(ROOT, table), encoding="utf-8") as source:
            for match in pattern.finditer(source.read()):
                name = match.group(2) or STANDARD.get(int(match.group(3)))
                if name and name not in seen:
                    seen.append(name)
    return seen


def menu_of(name):
    if name.startswith("wxID_"):
        return {"wxID_ABOUT": "&Help", "wxID_PREFERENCES": "&Edit"}.get(name, "&Edit")
    for prefix, menu in (("ID_FILE_SWAP_", "&Side"), ("ID_SELECT_", "&Side"), ("ID_COMPARE_", "&Side"),
                         ("ID_FILE_", "&File"), ("ID_NEW_", "&File"), ("ID_MERGE_", "&Actions"),
                         ("ID_EDIT_SEARCH", "&Edit"), ("ID_EDIT_REPLACE", "&Edit"), ("ID_EDIT_WRITE_MODE", "&Edit"),
                         ("ID_EDIT_SESSION_OPTIONS", "&Edit"), ("ID_EDIT_FILE_TYPE_OPTIONS", "&Edit"),
                         ("ID_EDIT_GOTO_", "&Go To"), ("ID_GOTO_", "&Go To"), ("ID_BOOKMARK_", "&Go To"),
                         ("ID_VIEW_", "&View"), ("ID_OPTIONS_", "&View"), ("ID_IMAGE_", "&View"),
                         ("ID_EXPAND_ALL", "&View"), ("ID_COLLAPSE_ALL", "&View"), ("ID_SHOW_", "&View"),
                         ("ID_MACRO_", "&Macros"), ("ID_WINDOW_", "&Window"), ("ID_HELP_", "&Help")):
        if name.startswith(prefix):
            return menu
    return "&Actions"


def label_of(name):
    if name in STANDARD_LABELS:
        return STANDARD_LABELS[name]
    words = name[3:].split("_")
    if len(words) > 1 and words[0] in ("FILE", "EDIT", "VIEW", "GOTO", "MERGE", "MACRO", "WINDOW", "HELP", "OPTIONS"):
        words = words[1:]
    text = " ".join(word.capitalize() for word in words)
    return "&" + text


def escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def item(name, indent, label=None):
    pad = " " * indent
    lines = [pad + '<object class="wxMenuItem" name="%s">' % name, pad + "  <label>%s</label>" % escape(label or label_of(name))]
    if CHECKABLE.match(name):
        lines.append(pad + "  <checkable>1</checkable>")
    lines.append(pad + "</object>")
    return lines


def main_bar(names):
    grouped = {menu: [] for menu in MENUS}
    for name in names:
        grouped[menu_of(name)].append(name)
    out = ['  <object class="wxMenuBar" name="fnMergeMainMenuBar">']
    for menu in MENUS:
        out.append('    <object class="wxMenu">')
        out.append("      <label>%s</label>" % escape(menu))
        entries = grouped[menu]
        if menu == "&Edit":
            out += ['      <object class="wxMenu" name="ID_MENU_EDIT_DOC_OPTIONS">',
                    "        <label>&amp;Document Options</label>", "      </object>"]
        if menu == "&View":
            out += ['      <object class="wxMenu" name="ID_VIEW_TOOLBARS">', "        <label>&amp;Toolbars</label>"]
            out += item("ID_VIEW_RESET_TOOLBARS", 8, "Reset toolbars")
            out += ["      </object>", '      <object class="wxMenu" name="ID_VIEW_LANGUAGES">',
                    "        <label>Languages</label>"]
            out += item("ID_VIEW_MORE_LANGUAGES", 8, "&More Languages...")
            out += ["      </object>"]
            entries = [e for e in entries if e not in ("ID_VIEW_RESET_TOOLBARS", "ID_VIEW_MORE_LANGUAGES")]
        if menu == "&Macros":
            out += item("ID_MACRO_RELOAD", 6, "&Reload Macros")
            out.append('      <object class="separator"/>')
            entries = [e for e in entries if e != "ID_MACRO_RELOAD"]
        for name in entries:
            out += item(name, 6)
        out.append("    </object>")
    out.append("  </object>")
    return out


def locked_bar():
    out = ['  <object class="wxMenuBar" name="fnMergeLockedMenuBar">', '    <object class="wxMenu">',
           "      <label>&amp;File</label>"]
    out += item("ID_FILE_SAVE", 6, "&Save")
    out.append('      <object class="separator"/>')
    out += item("ID_FILE_EXIT", 6, "E&xit")
    out += ["    </object>", "  </object>"]
    return out


def main():
    target = sys.argv[1] if len(sys.argv) > 1 else XRC
    with open(target, encoding="utf-8") as source:
        text = source.read()
    if BEGIN in text:
        text = text[: text.index(BEGIN)] + text[text.index(END) + len(END):]
    block = BEGIN + "\n".join(main_bar(rows()) + locked_bar()) + "\n" + END
    text = text.replace("</resource>", block + "</resource>")
    with open(target, "w", encoding="utf-8") as out:
        out.write(text)


if __name__ == "__main__":
    main()
