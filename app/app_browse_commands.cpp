/*
 * Turns what the file-system plug-ins offer, and the state of one source slot, into command
 * entries with identifiers, orders, labels and check or enabled states. A plug-in's position in
 * the registration list is the key throughout: it gives the identifier and order of its browse
 * entries, and qx_plugin_of_registration takes the same position to find the plug-in again. Menu
 * building and lookup each fetch the list anew, so they agree only while the registration order
 * stays the same. The source menu puts the browse entries first, then adds its own at fixed
 * offsets from the slot's first identifier.
 */
#include "app/app_browse_commands.h"

#include "app/app_common.h"
#include "foundation/core/qel_list.h"
#include "foundation/core/qel_translate.h"
#include "vfs/vfs_object_model.h"
#include "vfs/vfs_registry.h"

namespace {

QelDescStr tr(const char16_t* text) { return qel_translate(text, kBivaneTextDomain); }

SQxCommand command(int32_t id, double order, const QelDescStr& label, const QelDescStr& bitmap = QelDescStr()) {
  SQxCommand entry(id, order);
  entry.label = label;
  entry.label_several = label;
  entry.bitmap = bitmap;
  return entry;
}

SQxCommand separator(double order) {
  // Separators differ by order only: the name keeps two at one order apart
  // from a real entry (its label stays empty).
  return SQxCommand(-1, order);
}

}  // namespace

void qx_add_browse_commands(QxCommandNode& tree, int32_t first, const SQxBrowseData& data, double order_base) {
  const std::vector<IQxDCFileSystemPlugin*> plugins = file_system_plugins_by_registration();
  for (size_t index = 0; index < plugins.size(); ++index) {
    // A null entry is skipped but still uses up its index, so later plug-ins keep the identifiers
    // that match their registration.
    if (!plugins[index]) continue;
    CQELList<SQxBrowseMenuEntry> actions;
    plugins[index]->append_browse_menu_items({data.files, data.folders}, actions);
    for (auto it = actions.begin(); it != actions.end(); ++it) {
      const SQxBrowseMenuEntry& action = *it;
      // Two identifiers go to each registration: with first 6249, the folder action of index 2
      // gets 6249 + 4 + 1 = 6254. Any kind other than 1 counts as a file action. Indexes 0 to 5
      // fill offsets 0 to 11, just below kClose at 12.
      const int32_t id = first + 2 * static_cast<int32_t>(index) + (action.kind == 1 ? 1 : 0);
      (void)qx_add_command(tree, command(id, order_base + static_cast<double>(index) / 10.0, action.label, action.icon));
    }
  }
}

int32_t qx_registrations_before_fallback() {
  const std::vector<IQxDCFileSystemPlugin*> plugins = file_system_plugins_by_registration();
  // The index of the first fallback equals the number of registrations before it, null ones
  // included.
  for (size_t index = 0; index < plugins.size(); ++index)
    if (plugins[index] && plugins[index]->is_fallback()) return static_cast<int32_t>(index);
  return static_cast<int32_t>(plugins.size());
}

IQxDCFileSystemPlugin* qx_plugin_of_registration(int32_t index) {
  const std::vector<IQxDCFileSystemPlugin*> plugins = file_system_plugins_by_registration();
  // The sign is tested before the cast, since a negative index would become a huge size_t.
  return index >= 0 && static_cast<size_t>(index) < plugins.size() ? plugins[static_cast<size_t>(index)] : nullptr;
}

void qx_build_source_menu_tree(QxCommandNode& tree, const SQxSourceMenuFacts& facts) {
  const int32_t b = facts.first;
  const bool output = facts.slot == 3;
  const bool files = !facts.folders;
  // 1-2. The browse actions, set apart from the source commands.
  qx_add_browse_commands(tree, b, SQxBrowseData{!output || files, facts.folders, false}, 0.0);
  if (tree.child_count() > 1) (void)qx_add_command(tree, separator(1));
  // 3. The file types of file sources.
  if (files && !facts.file_types.empty()) {
    (void)qx_add_command(tree, command(b + QxSourceItem::kEditFileType, 1.5, tr(u"Edit File Type...")));
    // The submenu's parent carries -1 because it only holds the types; its children have orders of
    // their own, starting at 0.
    QxCommandNode* types = qx_add_command(tree, command(-1, 1.6, tr(u"Select File Type")));
    if (types) {
      // With a type name known, the name follows in parentheses, as in "Auto (Text)".
      QelDescStr automatic_label = tr(u"{Automatic}Auto");
      if (!facts.automatic_type_name.is_empty())
        automatic_label += QEL_STR(u" (") + facts.automatic_type_name + QEL_STR(u")");
      SQxCommand automatic = command(b + QxSourceItem::kAutomaticFileType, 0, automatic_label);
      automatic.check_item = true;
      automatic.checked = facts.chosen_file_type < 0;
      (void)qx_add_command(*types, automatic);
      for (size_t k = 0; k < facts.file_types.size(); ++k) {
        // Counting from 1 leaves 0 to the automatic entry. The third type (k = 2) gets order 3
        // and, with first 6249, identifier 6249 + 20 + 3 = 6272.
        const int32_t number = static_cast<int32_t>(k) + 1;
        SQxCommand type = command(b + QxSourceItem::kAutomaticFileType + number, number, facts.file_types[k]);
        type.check_item = true;
        type.checked = facts.chosen_file_type == static_cast<int32_t>(k);
        (void)qx_add_command(*types, type);
      }
    }
  }
  // 4-6. Reopen, reload or refresh, close or reset.
  if (!output)
    (void)qx_add_command(tree, command(b + QxSourceItem::kReopenWithEncoding, 2, tr(u"&Reopen with Encoding...")));
  // A result slot for files gets no such entry; one for folders can still be refreshed.
  if (!output || facts.folders)
    (void)qx_add_command(tree, command(b + QxSourceItem::kReload, 3,
                                       tr(facts.folders ? u"Refresh" : u"Reload"), QEL_STR(u"refresh-16")));
  SQxCommand close =
      command(b + QxSourceItem::kClose, 4, tr(output ? u"&Reset location" : u"&Close"), QEL_STR(u"close-16"));
  // The locked interface greys the entry out but keeps it in the menu, as it does for the result
  // and clipboard entries below.
  close.enabled = !facts.locked;
  (void)qx_add_command(tree, close);
  // 7-8. The result location and the output options.
  (void)qx_add_command(tree, separator(5));
  SQxCommand result = command(b + QxSourceItem::kSelectAsResult, 5, tr(u"&Select as result location"));
  result.check_item = true;
  result.enabled = !facts.locked;
  (void)qx_add_command(tree, result);
  (void)qx_add_command(tree, command(b + QxSourceItem::kOutputOptions, 6, tr(u"Set &text output options...")));
  // 9. The clipboard.
  if (!output) {
    (void)qx_add_command(tree, separator(7));
    SQxCommand paste =
        command(b + QxSourceItem::kFillFromClipboard, 8, tr(u"&Fill from Clipboard"), QEL_STR(u"paste-16"));
    // Folder sources show this entry disabled, while the result slot leaves it out altogether.
    paste.enabled = files && !facts.locked;
    (void)qx_add_command(tree, paste);
  }
}
