// bivane-shell: the file manager's actions on the items it passes.
//
//   bivane-shell VERB -- ITEM...
//
// VERB is "menu" (prints the menu built for the items: a popup's title as
// "popup<TAB>title", then per entry "action<TAB>enabled 0/1<TAB>label<TAB>
// help text"), or one of "select-first", "select-ancestor",
// "compare-to-first", "compare-with-ancestor", "compare", "open-conflict",
// which builds the menu as the file manager would and chooses the enabled
// entry of that action, if any. Exit 0 for a known verb whatever the
// writes and the start did, 2 for an unknown verb or a missing "--".
//
//   bivane-shell --install [nautilus] [konqueror] [thunar] [home-bin]
//   bivane-shell --uninstall
//
// install the file managers' entries (no word: the three file managers)
// calling this program, and bivane beside it, or remove what an install
// made (shellext/shell_install.h). What was left alone or refused goes to
// standard error; exit 0 when all was done, 1 when a part could not be, 2
// for an unknown word.
#include <unistd.h>
#include <wx/init.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "shellext/shell_extension.h"
#include "shellext/shell_install.h"

namespace {

struct Verb {
  const char* name;
  shellext::MenuAction action;
};

constexpr Verb kVerbs[] = {
    {"select-first", shellext::MenuAction::select_first},
    {"select-ancestor", shellext::MenuAction::select_ancestor},
    {"compare-to-first", shellext::MenuAction::compare_to_first},
    {"compare-with-ancestor", shellext::MenuAction::compare_to_first_with_ancestor},
    {"compare", shellext::MenuAction::compare_selection},
    {"open-conflict", shellext::MenuAction::open_as_conflict},
};

int usage() {
  std::fprintf(stderr,
               "usage: bivane-shell menu|select-first|select-ancestor|compare-to-first|compare-with-ancestor|"
               "compare|open-conflict -- ITEM...\n");
  return 2;
}

// The folder of this program's own file ("" when it cannot be read).
std::string own_folder() {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return std::string();
  std::string text(path, static_cast<size_t>(n));
  const size_t slash = text.rfind('/');
  return slash == std::string::npos ? std::string() : text.substr(0, slash);
}

std::string own_path() {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return n <= 0 ? std::string() : std::string(path, static_cast<size_t>(n));
}

int install_or_uninstall(int argc, char** argv) {
  const bool install = std::strcmp(argv[1], "--install") == 0;
  std::vector<shellext::Component> components;
  for (int i = 2; i < argc; ++i) {
    shellext::Component component;
    if (!install || !shellext::component_from_word(argv[i], component)) {
      std::fprintf(stderr, "bivane-shell: unknown word \"%s\"\n", argv[i]);
      std::fprintf(stderr, "usage: bivane-shell --install [nautilus] [konqueror] [thunar] [home-bin] | --uninstall\n");
      return 2;
    }
    components.push_back(component);
  }
  if (install && components.empty())
    components = {shellext::Component::nautilus, shellext::Component::konqueror, shellext::Component::thunar};
  // The action file's reader stands on the foundation, which wants the
  // toolkit's base initialised.
  wxInitializer initializer;
  const shellext::InstallPlaces places = shellext::InstallPlaces::from_environment();
  std::vector<std::string> messages;
  bool ok = false;
  if (install) {
    shellext::InstallRequest request;
    request.components = components;
    request.owner = shellext::kOwnerCommand;
    request.launcher = own_path();
    request.program = own_folder() + "/bivane";
    ok = !request.launcher.empty() && shellext::install_shell_integration(places, request, messages);
  } else {
    ok = shellext::uninstall_shell_integration(places, {}, 0, messages);
  }
  for (const std::string& message : messages) std::fprintf(stderr, "bivane-shell: %s\n", message.c_str());
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && (std::strcmp(argv[1], "--install") == 0 || std::strcmp(argv[1], "--uninstall") == 0))
    return install_or_uninstall(argc, argv);
  if (argc < 3 || std::strcmp(argv[2], "--") != 0) return usage();
  const std::string verb = argv[1];
  const bool menu_only = verb == "menu";
  const Verb* chosen = nullptr;
  for (const Verb& known : kVerbs)
    if (verb == known.name) chosen = &known;
  if (!menu_only && !chosen) {
    std::fprintf(stderr, "bivane-shell: unknown verb \"%s\"\n", verb.c_str());
    return usage();
  }
  std::vector<std::string> items(argv + 3, argv + argc);
  char cwd[PATH_MAX];
  const std::string working_folder = ::getcwd(cwd, sizeof cwd) ? std::string(cwd) : std::string("/");

  shellext::ShellExtension extension;
  const std::string folder = own_folder();
  if (!folder.empty()) extension.set_fallback_program(folder + "/bivane");
  extension.initialize(items, working_folder);
  shellext::MenuModel menu;
  const uint32_t used = extension.query_context_menu(menu);
  if (used == shellext::kMenuFailed || used == 0) return 0;
  if (menu_only) {
    if (menu.popup) std::printf("popup\t%s\n", menu.title.c_str());
    for (size_t i = 0; i < menu.entries.size(); ++i) {
      const shellext::MenuEntry& entry = menu.entries[i];
      std::string help;
      (void)extension.get_command_string(i, 5, 4096, help);
      std::printf("%u\t%d\t%s\t%s\n", static_cast<unsigned>(entry.action), entry.enabled ? 1 : 0, entry.label.c_str(),
                  help.c_str());
    }
    return 0;
  }
  for (size_t i = 0; i < menu.entries.size(); ++i) {
    if (menu.entries[i].action == chosen->action && menu.entries[i].enabled) {
      (void)extension.invoke_command(static_cast<uint32_t>(i));
      break;
    }
  }
  return 0;
}
