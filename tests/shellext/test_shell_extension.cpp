// The extension in-process: selection, menu model, remembered values,
// languages and the program it starts, over the test's registry files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "shell_test_box.h"
#include "shellext/shell_extension.h"

using shellext::MenuAction;
using shellext::MenuModel;
using shellext::Role;
using shellext::ShellExtension;
using shellext_test::Box;

namespace {

std::string shell_value(const std::string& name) {
  platform::RegistryKey key;
  std::string value = "<none>";
  if (key.open(shellext::kShellKey)) (void)key.query_raw_text(name, value);
  return value;
}

// Marks disabled entries with " (off)", so one comparison of lists covers the texts, their order
// and the enabled state together.
std::vector<std::string> labels(const MenuModel& menu) {
  std::vector<std::string> out;
  for (const shellext::MenuEntry& entry : menu.entries) out.push_back(entry.label + (entry.enabled ? "" : " (off)"));
  return out;
}

// Sets the three locale variables for one block. The end of the block does not bring back earlier
// values: it leaves LC_ALL at "C.UTF-8" and the other two unset, so scopes must follow one another
// and not be nested.
struct LocaleScope {
  LocaleScope(const char* all, const char* messages, const char* lang) {
    set("LC_ALL", all);
    set("LC_MESSAGES", messages);
    set("LANG", lang);
  }
  ~LocaleScope() { set("LC_ALL", "C.UTF-8"), set("LC_MESSAGES", nullptr), set("LANG", nullptr); }
  // Null removes the variable instead of setting it to an empty text, so a test can show what
  // happens when a variable is absent.
  static void set(const char* name, const char* value) {
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
};

}  // namespace

TEST(ShellTexts, CompactPathCountsCharactersAndKeepsTheLastPart) {
  struct Case {
    std::string path;
    std::string expected;
  };
  const std::string twenty = "/home/a/b/c/file.txt";
  // The limit is 31 characters, dots included. The second path has 32: its last part "/1234" takes
  // 5 and the dots 3, which leaves 23 for the start, "/" and the letters a to v. In the final case
  // the name alone is too long, so the folders go and 28 characters of the name stay before the
  // dots.
  const Case cases[] = {
      {twenty, twenty},
      {"/abcdefghijklmnopqrstuvwxyz/1234", "/abcdefghijklmnopqrstuv.../1234"},
      {"/12345678901234567890123456789/x", "/1234567890123456789012345.../x"},
      {"/home/someone/projects/report/chapter-one.txt", "/home/someon.../chapter-one.txt"},
      {"/a/this-is-a-very-long-file-name-beyond-any-label.txt", "this-is-a-very-long-file-nam..."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shellext::compact_path_for_label(c.path), c.expected) << c.path;
    // size() counts bytes, which equals characters here because these paths are plain ASCII; the
    // umlauts below need their own checks.
    EXPECT_LE(shellext::compact_path_for_label(c.path).size(), 31u);
  }
  // Thirty-one characters stay, though they take more bytes; thirty-two of
  // them are shortened by characters, never inside one.
  std::string umlauts = "/";
  // One slash and 30 umlauts make 31 characters but 61 bytes in UTF-8, so a limit counted in bytes
  // would shorten this path.
  for (int i = 0; i < 30; ++i) umlauts += "ä";
  EXPECT_EQ(shellext::compact_path_for_label(umlauts), umlauts);
  // Now 37 characters. "/ü.txt" takes 6 and the dots 3, so 22 remain for the start: the slash and
  // 21 umlauts.
  const std::string longer = umlauts + "/ü.txt";
  const std::string cut = shellext::compact_path_for_label(longer);
  std::string head = "/";
  for (int i = 0; i < 21; ++i) head += "ä";
  EXPECT_EQ(cut, head + ".../ü.txt");
}

TEST(ShellTexts, LanguagesAndTables) {
  // The second argument is the answer for an unknown code. 7 is passed so that a fallback cannot
  // be mistaken for one of the languages looked for. Case does not matter, but the whole code has
  // to match.
  EXPECT_EQ(shellext::language_from_code("DE", 7), shellext::kLanguageGerman);
  EXPECT_EQ(shellext::language_from_code("Es", 7), shellext::kLanguageSpanish);
  EXPECT_EQ(shellext::language_from_code("de_DE", 7), 7);  // the whole value
  EXPECT_EQ(shellext::language_from_code("pt", 7), 7);
  std::string text;
  ASSERT_TRUE(shellext::load_string_in_language(text, 113, shellext::kLanguageEnglish));
  EXPECT_EQ(text,
            "Can't create an instance of Quenmoor Merge. Please use\nAdd/Remove Programs in Control Panel to repair "
            "the\ninstallation.");
  ASSERT_TRUE(shellext::load_string_in_language(text, 104, shellext::kLanguageGerman));
  EXPECT_EQ(text, "Mit Quenmoor Merge vergleichen");
  ASSERT_TRUE(shellext::load_string_in_language(text, 113, shellext::kLanguageSpanish));
  // The line break is part of the stored text, so its position, after 79 bytes, shows that the
  // Spanish message kept its own break.
  EXPECT_EQ(text.find('\n'), 79u);
  ASSERT_TRUE(shellext::load_string_in_language(text, 111, shellext::kLanguageItalian));
  EXPECT_EQ(text, "Comparare a \"$0\"");
  EXPECT_TRUE(shellext::load_string_in_language(text, 101, 2070));  // Portuguese: the English table
  EXPECT_EQ(text, "Select as First Item to Compare");
  // A number without a text makes the call fail, unlike a language without a table, which is
  // served in English.
  EXPECT_FALSE(shellext::load_string_in_language(text, 116, 0));
  EXPECT_FALSE(shellext::load_string_in_language(text, 99, 0));
  {
    const LocaleScope scope(nullptr, nullptr, "fr_FR.UTF-8");
    EXPECT_EQ(shellext::locale_language(), shellext::kLanguageFrench);
  }
  {
    // All three variables name different languages, so the result shows which one wins: LC_ALL
    // first, then LC_MESSAGES, then LANG. The "@euro" modifier and the country are ignored.
    const LocaleScope scope("it_IT@euro", "de_DE", "fr_FR");
    EXPECT_EQ(shellext::locale_language(), shellext::kLanguageItalian);
  }
  {
    const LocaleScope scope(nullptr, "es_ES", "fr_FR");
    EXPECT_EQ(shellext::locale_language(), shellext::kLanguageSpanish);
  }
  {
    const LocaleScope scope(nullptr, nullptr, "pt_BR.UTF-8");
    EXPECT_EQ(shellext::locale_language(), shellext::kLanguageNeutral);
  }
}

TEST(ShellExtension, ResolvesItems) {
  const Box box;
  box.write("a.txt", "a");
  ::mkdir(box.path("sub").c_str(), 0700);
  // The link lets the cases below show that resolving ends at the target a.txt and not at the
  // link's own name.
  ASSERT_EQ(::symlink(box.path("a.txt").c_str(), box.path("sub/link").c_str()), 0);
  char real[4096];
  // The temporary folder may itself lie behind a link. Results come back resolved, so the expected
  // paths must start from the resolved root, not from box.root.
  ASSERT_TRUE(::realpath(box.root.c_str(), real));
  const std::string root = real;
  EXPECT_EQ(shellext::resolve_item_path("a.txt", box.root), root + "/a.txt");
  EXPECT_EQ(shellext::resolve_item_path("sub/link", box.root), root + "/a.txt");
  // "%6C" is the letter l, so the address decodes to sub/link and is then followed to a.txt.
  // Decoding has to come before the file is looked up.
  EXPECT_EQ(shellext::resolve_item_path("file://" + box.root + "/sub/%6Cink", "/"), root + "/a.txt");
  EXPECT_EQ(shellext::resolve_item_path("file://localhost" + box.root + "/a.txt", "/"), root + "/a.txt");
  // An address of another scheme or another host gives an empty path; "localhost" above counts as
  // this machine.
  EXPECT_EQ(shellext::resolve_item_path("sftp://host/a.txt", box.root), "");
  EXPECT_EQ(shellext::resolve_item_path("file://other/a.txt", box.root), "");
  // "a.txt%00x" names no file, never a.txt.
  EXPECT_EQ(shellext::resolve_item_path("file://" + box.root + "/a.txt%00x", "/"), "");
  // The base folder does not exist, so the name is simply joined to it. The result starts with
  // "/", so the leading "-" of the name no longer opens the argument.
  EXPECT_EQ(shellext::resolve_item_path("-x y.txt", "/no-such-folder-here"), "/no-such-folder-here/-x y.txt");
  // Under a removed folder: the text from the missing part on stays.
  EXPECT_EQ(shellext::resolve_item_path(box.root + "/sub/gone/../Gone.TXT", "/"), root + "/sub/gone/../Gone.TXT");
}

TEST(ShellExtension, SelectionKindsAndMenuShapes) {
  const Box box;
  const std::string a = box.write("a.txt", "a"), b = box.write("b.txt", "b"), c = box.write("c.txt", "c"),
                    d = box.write("d.txt", "d");
  ::mkdir(box.path("f").c_str(), 0700);
  // One selection with the user's switch line and the query flags; "used" is the number of command
  // ids the query reports, 0 meaning no menu.
  struct Case {
    std::vector<std::string> items;
    std::string enabled;
    uint32_t flags;
    uint32_t used;
  };
  // A file mixed with a folder, or four files, gives no menu. In the case of a, missing and b, the
  // missing item is dropped and the two files left give the single compare entry; its dword 2 also
  // shows that a value other than 1 switches the menu on.
  const Case cases[] = {
      {{a, box.path("f")}, "\"ContextMenuEnabled\"=dword:00000001", 0, 0},
      {{a, b, c, d}, "\"ContextMenuEnabled\"=dword:00000001", 0, 0},
      {{a}, "\"ContextMenuEnabled\"=dword:00000000", 0, 0},
      {{a}, "\"ContextMenuEnabled\"=\"1\"", 0, 0},  // only a dword counts
      {{a}, "\"ContextMenuEnabled\"=dword:00000001", shellext::kMenuVerbsOnly, 0},
      {{box.path("missing")}, "\"ContextMenuEnabled\"=dword:00000001", 0, 0},
      {{a, box.path("missing"), b}, "\"ContextMenuEnabled\"=dword:00000002", 0, 1},
      {{a}, "\"ContextMenuEnabled\"=dword:00000001", 0, 4},
  };
  for (const Case& k : cases) {
    box.user("", k.enabled);
    ShellExtension extension;
    extension.initialize(k.items, "/");
    MenuModel menu;
    EXPECT_EQ(extension.query_context_menu(menu, 0, 0xffff, k.flags), k.used) << k.enabled << " " << k.items.size();
    EXPECT_EQ(menu.entries.size(), k.used == 0 ? 0u : k.used);
  }
  // The machine's switch serves when the user has none.
  box.user("", "");
  box.write("machine.reg", "[HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\Quenmoor\\Merge]\n\"ContextMenuEnabled\"=dword:1\n");
  ShellExtension extension;
  extension.initialize({a}, "/");
  MenuModel menu;
  EXPECT_EQ(extension.query_context_menu(menu, 10, 13), shellext::kMenuFailed);  // five ids do not fit
  // Ids 10 to 14 are five numbers, while 10 to 13 above are four. Room for five is demanded even
  // though this selection then uses four.
  EXPECT_EQ(extension.query_context_menu(menu, 10, 14), 4u);
  EXPECT_EQ(menu.title, "Quenmoor");
  EXPECT_EQ(labels(menu), (std::vector<std::string>{"Select as First Item to Compare", "Select as Ancestor",
                                                     "Open as Conflict", "Compare (off)"}));
  std::string help;
  // The size counts the terminator: 10 leaves nine characters, "Detects f". The same holds below,
  // where 7 gives "Select".
  EXPECT_TRUE(extension.get_command_string(2, 5, 10, help));
  EXPECT_EQ(help, "Detects f");
  // The menu has four entries, so the valid ids are 0 to 3 and 4 is refused, here and in
  // invoke_command() below.
  EXPECT_FALSE(extension.get_command_string(4, 5, 100, help));
  std::string untouched = "kept";
  EXPECT_TRUE(extension.get_command_string(0, 4, 100, untouched));  // a verb: nothing written
  EXPECT_EQ(untouched, "kept");
  EXPECT_TRUE(extension.get_command_string(0, 1, 7, help));
  EXPECT_EQ(help, "Select");
  EXPECT_FALSE(extension.invoke_command(4));
  EXPECT_FALSE(extension.invoke_command(0x10000));  // a string verb
  // No switch anywhere: no entry.
  box.write("machine.reg", "");
  ShellExtension fresh;
  fresh.initialize({a}, "/");
  EXPECT_FALSE(fresh.menu_enabled());
  EXPECT_EQ(fresh.query_context_menu(menu), 0u);
}

TEST(ShellExtension, RemembersPerKindAndBuildsThePopup) {
  const Box box;
  box.user();
  ::mkdir(box.path("folder").c_str(), 0700);
  const std::string first = box.write("first-of-twenty.txt", "1");
  const std::string ancestor = box.write(std::string(60, 'x') + ".txt", "2");
  const std::string third = box.write("third.txt", "3");
  // Performs one action with a new extension object, so nothing but the registry carries over to
  // the next call. The entry is found by its action and its position serves as the command id;
  // false means the menu has no such entry.
  const auto act = [&](const std::string& item, MenuAction action) {
    ShellExtension extension;
    extension.initialize({item}, "/");
    MenuModel menu;
    extension.query_context_menu(menu);
    for (size_t i = 0; i < menu.entries.size(); ++i)
      if (menu.entries[i].action == action) return extension.invoke_command(static_cast<uint32_t>(i));
    return false;
  };
  // A remembered first folder leaves the file's "Compare" disabled.
  ASSERT_TRUE(act(box.path("folder"), MenuAction::select_first));
  {
    ShellExtension extension;
    extension.initialize({first}, "/");
    MenuModel menu;
    ASSERT_EQ(extension.query_context_menu(menu), 4u);
    EXPECT_EQ(labels(menu).back(), "Compare (off)");
  }
  ASSERT_TRUE(act(first, MenuAction::select_first));
  ASSERT_TRUE(act(ancestor, MenuAction::select_ancestor));
  // Files and folders have separate values: choosing the first file has not replaced the folder
  // remembered before it.
  EXPECT_EQ(shell_value("LeftFileCompared"), first);
  EXPECT_EQ(shell_value("AncestorFileCompared"), ancestor);
  EXPECT_EQ(shell_value("LeftFolderCompared"), box.path("folder"));

  ShellExtension extension;
  extension.initialize({third}, "/");
  MenuModel menu;
  // Five entries, because both a first file and an ancestor are remembered; the fifth compares
  // with the two of them.
  ASSERT_EQ(extension.query_context_menu(menu), 5u);
  EXPECT_EQ(menu.entries[3].label, "Compare to \"" + shellext::compact_path_for_label(first) + "\"");
  EXPECT_EQ(first.size() < 32 ? first : "", first.size() < 32 ? shellext::compact_path_for_label(first) : "");
  // Cuts the fixed wording off the label, 15 bytes before the path and 13 after it. The ancestor's
  // name alone has 64 characters, so what is left must be shortened.
  const std::string shown = menu.entries[4].label.substr(15, menu.entries[4].label.size() - 15 - 13);
  EXPECT_LE(shown.size(), 31u);
  EXPECT_NE(shown.find("..."), std::string::npos);
  EXPECT_EQ(menu.entries[4].action, MenuAction::compare_to_first_with_ancestor);

  // The folder's first item does not serve a file, nor the file's a folder.
  ::mkdir(box.path("other").c_str(), 0700);
  ShellExtension for_folder;
  for_folder.initialize({box.path("other")}, "/");
  // The same menu object is filled again. It has four entries after the five of the last query, so
  // a query replaces old entries and does not append.
  ASSERT_EQ(for_folder.query_context_menu(menu), 4u);
  EXPECT_EQ(menu.entries[3].label, "Compare to \"" + shellext::compact_path_for_label(box.path("folder")) + "\"");

  // Building the menu for two files forgets their ancestor, chosen or not.
  ShellExtension two;
  two.initialize({first, third}, "/");
  // This query has a lasting effect: it empties AncestorFileCompared before any command is
  // invoked. The single-file menu below therefore falls from five entries to four.
  ASSERT_EQ(two.query_context_menu(menu), 1u);
  EXPECT_EQ(labels(menu), std::vector<std::string>{"Compare with Quenmoor Merge"});
  EXPECT_EQ(shell_value("AncestorFileCompared"), "");
  ShellExtension one;
  one.initialize({third}, "/");
  EXPECT_EQ(one.query_context_menu(menu), 4u);
}

TEST(ShellExtension, LanguageValueWinsOverTheLocale) {
  const Box box;
  const std::string a = box.write("a.txt", "a");
  struct Case {
    std::string language;
    const char* lang;
    std::string first_label;
  };
  // A text value counts whether plain or expandable. The unknown "pt" and the number fall through
  // to the locale, and an unknown locale ends in English.
  const Case cases[] = {
      {"\"Language\"=\"DE\"\n", "fr_FR.UTF-8", "Als erstes Element wählen"},
      {"\"Language\"=\"pt\"\n", "fr_FR.UTF-8", "Sélectionner pour Comparer"},
      {"", "fr_FR.UTF-8", "Sélectionner pour Comparer"},
      {"", "pt_BR.UTF-8", "Select as First Item to Compare"},
      {"\"Language\"=expand:\"es\"\n", "pt_BR.UTF-8", "Seleccionar como Primer Elemento para Comparar"},
      {"\"Language\"=dword:1\n", "it_IT.UTF-8", "Selezionare per Comparare"},
  };
  for (const Case& c : cases) {
    // Declared before the extension so that it outlives it: whichever call reads the locale sees
    // this value.
    const LocaleScope scope(nullptr, nullptr, c.lang);
    box.user(c.language);
    ShellExtension extension;
    extension.initialize({a}, "/");
    MenuModel menu;
    ASSERT_EQ(extension.query_context_menu(menu), 4u);
    EXPECT_EQ(menu.entries[0].label, c.first_label) << c.language << c.lang;
  }
}

TEST(ShellExtension, ProgramPathFromTheMachineKeys) {
  const Box box;
  box.user();
  const std::string a = box.write("a.txt", "a");
  const std::string fake = box.write("fake", "#!/bin/sh\n");
  ::chmod(fake.c_str(), 0700);
  // One object serves the whole test. Its answers follow each rewrite of machine.reg, so
  // read_program_path() reads the registry again on every call.
  ShellExtension extension;
  extension.initialize({a}, "/");
  std::string path;
  box.write("machine.reg", "[HKEY_LOCAL_MACHINE\\Software\\Quenmoor\\Merge]\n\"Path\"=expand:\"%HOME%/x\"\n");
  EXPECT_TRUE(extension.read_program_path(path));
  EXPECT_EQ(path, "%HOME%/x");  // never expanded
  box.write("machine.reg",
            "[HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\Quenmoor\\Merge]\n\"Path\"=\"/first\"\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Quenmoor\\Merge]\n\"Path\"=\"/second\"\n");
  // Both keys hold a "Path"; the one under Wow6432Node wins.
  EXPECT_TRUE(extension.read_program_path(path));
  EXPECT_EQ(path, "/first");
  // A string ends at its first terminator.
  box.write("machine.reg", std::string("[HKLM\\Software\\Quenmoor\\Merge]\n\"Path\"=\"/bin/x\0tail\"\n", 52));
  // The length 52 above covers the whole text with its zero byte. Without it the string would be
  // built from the literal only up to that byte, and "tail" would never reach the registry file.
  EXPECT_TRUE(extension.read_program_path(path));
  EXPECT_EQ(path, "/bin/x");
  // The key without "Path", or with a number or an empty text: nothing, and
  // no message (the fallback is not used then).
  extension.set_fallback_program(fake);
  for (const char* value : {"", "\"Path\"=dword:1\n", "\"Path\"=\"\"\n"}) {
    box.write("machine.reg", std::string("[HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\Quenmoor\\Merge]\n") + value);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(extension.read_program_path(path)) << value;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
  // Neither key: the program beside the launcher, else the start error.
  box.write("machine.reg", "");
  EXPECT_TRUE(extension.read_program_path(path));
  EXPECT_EQ(path, fake);
  // Nothing was written at this path, so the fallback fails too and the start error appears.
  extension.set_fallback_program(box.path("none"));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(extension.read_program_path(path));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Quenmoor Merge Shell Extension\nCan't create an instance of Quenmoor Merge. Please use\nAdd/Remove "
            "Programs in Control Panel to repair the\ninstallation.\n");
}

// With the machine key but no usable "Path", choosing "Compare to" still
// remembers the right item and starts nothing, silently; "%HOME%/x" is
// never expanded into a program that exists.
TEST(ShellExtension, CompareToFirstWithoutAProgramRemembersOnly) {
  const Box box;
  box.user();
  const std::string a = box.write("a.txt", "a"), b = box.write("b.txt", "b");
  // The script writes to record.part and renames it when done, so a test that sees "record" finds
  // it complete.
  const std::string recorder =
      box.write("x", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + box.root + "/record.part' && mv '" + box.root +
                         "/record.part' '" + box.root + "/record'\n");
  ::chmod(recorder.c_str(), 0700);
  const char* old_home = std::getenv("HOME");
  // Copied at once, because the pointer from getenv() may no longer hold once setenv() changes the
  // variable.
  const std::string saved_home = old_home ? old_home : "";
  // With HOME at the box's root, an expanded "%HOME%/x" would name the recorder itself, so a wrong
  // expansion would leave a record behind.
  setenv("HOME", box.root.c_str(), 1);
  for (const char* key : {"", "\"Path\"=expand:\"%HOME%/x\"\n"}) {
    box.write("machine.reg", std::string("[HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\Quenmoor\\Merge]\n") + key);
    ShellExtension first;
    first.initialize({a}, "/");
    MenuModel menu;
    ASSERT_EQ(first.query_context_menu(menu), 4u);
    ASSERT_TRUE(first.invoke_command(0));
    ShellExtension second;
    second.set_fallback_program(recorder);
    second.initialize({b}, "/");
    ASSERT_EQ(second.query_context_menu(menu), 4u);
    ASSERT_EQ(menu.entries[3].action, MenuAction::compare_to_first);
    testing::internal::CaptureStderr();
    // The command reports success although no program starts; remembering the item is enough.
    EXPECT_TRUE(second.invoke_command(3));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(shell_value("RightFileCompared"), b);
    ::usleep(200000);
    // A started script runs in its own time, so the pause above gives a wrong start the chance to
    // show itself before its absence is checked.
    EXPECT_NE(::access(box.path("record").c_str(), F_OK), 0) << key;
  }
  if (old_home) setenv("HOME", saved_home.c_str(), 1);
  // The fallback does start when no machine key exists.
  box.write("machine.reg", "");
  ShellExtension third;
  third.set_fallback_program(recorder);
  third.initialize({a, b}, "/");
  MenuModel menu;
  ASSERT_EQ(third.query_context_menu(menu), 1u);
  EXPECT_TRUE(third.invoke_command(0));
  // Waits up to 50 times 100 ms, five seconds, and stops as soon as the record appears.
  for (int i = 0; i < 50 && ::access(box.path("record").c_str(), F_OK) != 0; ++i) ::usleep(100000);
  EXPECT_EQ(Box::read(box.path("record")), "--default\n--\n" + a + "\n" + b + "\n");
}
