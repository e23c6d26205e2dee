#include "app/app_cmdline_sources.h"

#include <string>
#include <utility>
#include <vector>

#include <wx/arrstr.h>

#include "app/app_application_services.h"
#include "app/app_common.h"
#include "documents/doc_bivane_document.h"
#include "documents/doc_conflict_files.h"
#include "documents/doc_converter_chain.h"
#include "documents/doc_document_type.h"
#include "documents/doc_open_from_sources.h"
#include "documents/doc_options.h"
#include "documents/doc_sources_cache.h"
#include "documents/doc_write_targets.h"
#include "documents/folders/doc_folder_options.h"
#include "documents/text/doc_text_options.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/concurrency/qel_watched.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_file_name.h"
#include "foundation/io/qel_user_interface.h"
#include "foundation/io/qel_work_period.h"
#include "options/records/options_encoding.h"
#include "options/records/options_source_description.h"
#include "options/sets/options_all_documents.h"
#include "platform/ansi_code_page.h"
#include "vfs/memory/vfs_memory_fs.h"
#include "vfs/vfs_folder_listing.h"
#include "vfs/vfs_registry.h"
#include "vfs/vfs_url_text.h"

namespace {

using namespace QxDocumentKind;

const SQxStartMode kModes[kQxStartModeCount] = {
    {kShow, u"view", u"view the file", 1},
    {kEdit, u"edit", u"edit the file", 1},
    {kDiff2, u"diff2", u"shows differences between two files", 2},
    {kDiff3, u"diff3", u"shows differences between two files and a common ancestor", 3},
    {kMerge2, u"merge2", u"merges two files side-by-side", 2},
    {kMerge3, u"merge3", u"merges two files with a common ancestor", 3},
};

int32_t sources_needed(int32_t kind) {
  for (const SQxStartMode& mode : kModes)
    if (mode.kind == kind) return mode.sources;
  return kind == kOpenSaved ? 1 : 0;
}

QelError invalid(const char16_t* text) { return QelError(QEL_ERR_INVALID_PARAMETER, QelDescStr(text)); }
QelError invalid(const char16_t* pattern, const QelDescStr& p0) {
  return QelError(QEL_ERR_INVALID_PARAMETER, QelDescStr(pattern), p0);
}
QelError invalid(const char16_t* pattern, const QelDescStr& p0, const QelDescStr& p1) {
  return QelError(QEL_ERR_INVALID_PARAMETER, QelDescStr(pattern), p0, p1, QelDescStr(), QelDescStr(), QelDescStr());
}

bool has_writable_url(const SSourceDescription& source) {
  return source.url && (source.url->get_capabilities() & QxCapability::kWriteFiles) != 0;
}

// The per-source switches of a slot: those of the sides by their suffix
// (the index of their values in the request), then the result's.
struct SSlotSwitches {
  int32_t slot;
  int32_t suffix;
  const char* flags;
};
// In the order the command line reads them: ancestor, left, right, result.
const SSlotSwitches kSlotSwitches[4] = {
    {qx_slot_of_side(0), 0, "flags0"},
    {qx_slot_of_side(1), 1, "flags1"},
    {qx_slot_of_side(2), 2, "flags2"},
    {QxSlot::kResult, SQxBatchRequest::kResult, "to-flags"},
};

QelDescStr join_names(const std::vector<QelDescStr>& names) {
  QelDescStr joined;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) joined += QEL_STR(u",");
    joined += names[i];
  }
  return joined;
}

// The names of the folder's items (a listing that cannot be had: none).
std::vector<QelDescStr> folder_item_names(IQxDCVFSUrl* folder_url, VqUserInterface* ui) {
  std::vector<QelDescStr> names;
  QelSmartPtr<IQxDCFileSystemItem> item = folder_url ? folder_url->bind() : QelSmartPtr<IQxDCFileSystemItem>();
  IQxDCFolder* folder = item ? item->get_folder() : nullptr;
  if (!folder) return names;
  QelSmartPtr<IQxDCFolderContents> contents;
  // A fresh listing: sister files come and go between two conflicts.
  if (qel_is_error(qx_list_folder(*folder, QelDateTime::now(), ui, contents).code()) || !contents) return names;
  for (uint32_t i = 0; i < contents->count(); ++i) {
    SQxFileMetaData entry;
    if (contents->get(entry, i)) names.push_back(entry.path.get_name(true));
  }
  return names;
}

// Drops the memory files of the URLs from the memory file system; one
// still in use or gone already stays as it is.
void remove_memory_sources(const std::vector<QxUrlPtr>& urls) {
  for (const QxUrlPtr& url : urls) {
    const auto* memory = dynamic_cast<const QxSpecialFsUrl*>(url.get());
    if (memory && memory->kind() == QxSpecialKind::kMemory) (void)memory->plugin()->remove_memory_file(memory->name());
  }
}

}  // namespace

const SQxStartMode* qx_start_modes() { return kModes; }

QelError parse_mode(const QelDescStr& mode, int32_t& kind) {
  if (mode.is_empty()) {
    kind = kNone;
    return QelError(QEL_OK);
  }
  for (const SQxStartMode& entry : kModes)
    if (mode.compare(QelDescStr(entry.name)) == 0) {
      kind = entry.kind;
      return QelError(QEL_OK);
    }
  return invalid(u"user interface mode $0 not handled", mode);
}

void parse_encoding_option(const std::optional<QelDescStr>& name, uint32_t& code_page) {
  code_page = QelEncoding::unspecified;
  if (!name) return;
  code_page = QelMbcsTool::find_encoding_by_name(*name);
}

QelError parse_source_flags(const std::optional<QelDescStr>& given, bool is_source, const wxString& option,
                            uint32_t& flags, bool& output) {
  output = !is_source;
  flags = 0;
  if (!given) return QelError(QEL_OK);
  for (const wxString& item : wxSplit(given->to_wx_string(), ',', '\0')) {
    if (item == "no_mru") {
      flags |= QxSourceFlag::kNoMru;
    } else if (item == "read_only") {
      if (!is_source) return invalid(u"read_only flag forbidden for result");
      flags |= QxSourceFlag::kReadOnly;
    } else if (item == "output") {
      if (!is_source) return invalid(u"output flag redundant for result");
      output = true;
    } else {
      return invalid(u"unknown flag $0 in parameter $1", QelDescStr(item), QelDescStr(option));
    }
  }
  return QelError(QEL_OK);
}

QelError parse_file_arguments(QxBivaneAppServices& app, const SQxBatchRequest& request, const QelDescStr& mode,
                              bool locked_ui, bool start_as_merge, QxBivaneDocumentSOptions& options,
                              QelSerializableSmartPtr<SSourceDescription>& export_target,
                              QelSerializableSmartPtr<SSourceDescription>& result_target, uint32_t stdout_encoding,
                              bool has_pre_document_script, bool open_conflict) {
  // 1. The flags of every slot.
  uint32_t flags[QX_SOURCE_SLOTS] = {};
  bool output[QX_SOURCE_SLOTS] = {};
  for (const SSlotSwitches& slot : kSlotSwitches) {
    const QelError parsed =
        parse_source_flags(request.flags[slot.suffix], slot.slot != QxSlot::kResult, slot.flags, flags[slot.slot],
                           output[slot.slot]);
    if (qel_is_error(parsed.code())) return parsed;
  }

  // 2. The result and the export targets.
  if (request.output) {
    SQxUrlCreation context;
    context.flags = flags[QxSlot::kResult];
    result_target = app.make_source_description(*request.output, false, stdout_encoding, context);
    options.source(QxSlot::kResult) = *result_target;
  }
  if (request.export_to)
    export_target = app.make_source_description(*request.export_to, false, stdout_encoding, SQxUrlCreation());

  // 3. The kind from the number of files.
  const int32_t count = static_cast<int32_t>(request.files.size());
  if (options.kind == kNone) {
    if (count > (open_conflict ? 1 : QxSide::kCount)) {
      return invalid(u"too many file names ($0)", QelDescStr(std::to_string(count).c_str()));
    }
    const bool merge = request.output.has_value() || start_as_merge;
    switch (count) {
      case 0: options.kind = kNone; break;
      case 1: options.kind = merge ? kEdit : kShow; break;
      case 2: options.kind = merge ? kMerge2 : kDiff2; break;
      default: options.kind = merge ? kMerge3 : kDiff3; break;
    }
    if (is_single_source(options.kind)) {
      const QelDescStr extension = CQELFileName(request.files.front()).get_extension(false);
      if (extension.compare(QEL_STR(u"zphs")) == 0 || extension.compare(QEL_STR(u"zpht")) == 0)
        options.kind = kOpenSaved;
    }
  }

  // 4. Enough files, and a place for a merge's result.
  if (!open_conflict) {
    if (count < sources_needed(options.kind))
      return invalid(u"not enough files names in input for requested mode $0", mode);
    if (is_merge(options.kind)) {
      const bool any_output = output[QxSlot::kLeft] || output[QxSlot::kRight] || output[QxSlot::kAncestor];
      if (!any_output && !has_writable_url(options.source(QxSlot::kResult)) && locked_ui && !has_pre_document_script)
        return invalid(u"missing file name to store result");
    }
  }

  // 5. Titles.
  for (const SSlotSwitches& slot : kSlotSwitches)
    if (request.titles[slot.suffix]) options.source(slot.slot).title = *request.titles[slot.suffix];

  // 6. Encodings: every slot's loading encoding replaced. A conflict file's
  // sides were read already (no source encoding may be given with it):
  // only the result's is set, so that the sections written into memory
  // files keep the encoding they were written in.
  QelSerializableSmartPtr<SEncodingProperties> encoding(new SEncodingProperties);
  for (const SSlotSwitches& slot : kSlotSwitches) {
    if (open_conflict && slot.slot != QxSlot::kResult) continue;
    uint32_t code_page = QelEncoding::unspecified;
    parse_encoding_option(request.encodings[slot.suffix], code_page);
    encoding->encoding = code_page;
    options.source(slot.slot).loading().assign_encoding(*encoding);
    // The result's encoding given wins over the one its sources agree on.
    if (slot.slot == QxSlot::kResult && code_page != QelEncoding::unspecified)
      options.source(slot.slot).saving().keep_coherent_signatures = false;
  }

  // 7. The sources in side order: the ancestor first for three-way kinds,
  // then the left, then the right for the comparisons.
  if (!open_conflict) {
    const int32_t first = is_three_way(options.kind) ? QxSide::kAncestor : QxSide::kLeft;
    const int32_t end = is_comparison(options.kind) ? QxSide::kCount : QxSide::kLeft + 1;
    for (int32_t side = first; side < end && side - first < count; ++side) {
      const int32_t slot = qx_slot_of_side(side);
      const QelDescStr& path = request.files[static_cast<size_t>(side - first)];
      SQxUrlCreation context;
      context.flags = flags[slot];
      QxUrlPtr url;
      if (path == QEL_STR(u"-"))
        url = qx_make_standard_object_url(QxSpecialKind::kStdin);
      else
        (void)create_url_from_string(url, path, context);
      options.source(slot).set_url(url.get());
      options.source(slot).output = output[slot];
    }
  }
  // The result is always the output.
  options.source(QxSlot::kResult).output = output[QxSlot::kResult];
  return QelError(QEL_OK);
}

QelError parse_document_switches(const SQxBatchRequest& request, SQxBivaneAllDocumentsOptions* options,
                                 QxBivaneDocumentSOptions& document_options) {
  if (request.document_type) {
    QxBivaneDocumentType* type = QxBivaneDocumentType::find_by_key(*request.document_type);
    if (!type) return invalid(u"invalid document type: $0", *request.document_type);
    document_options.document_type = type;
  }
  if (!options) return QelError(QEL_OK);
  // Each switch: on ignores, switched off ("-i-") matches.
  auto apply = [](QxSwitchState state, std::initializer_list<bool*> members) {
    if (state == QxSwitchState::absent) return;
    for (bool* member : members) *member = state == QxSwitchState::off;
  };
  if (QxBvTextDiffOptions* text = get_text_document_options(*options)) {
    SQelTextOptions& comparison = text->comparison;
    apply(request.ignore_case, {&comparison.match_case});
    apply(request.ignore_eol, {&comparison.match_line_endings});
    apply(request.ignore_all_space, {&comparison.match_whitespaces_at_start, &comparison.match_whitespaces_in_middle,
                                     &comparison.match_whitespaces_at_end});
  }
  // "-R-": no sub-folder is compared ("*/" excludes every folder); "-R"
  // on leaves the filter as it is.
  if (request.recursive == QxSwitchState::off) {
    if (QxBvFoldersDiffOptions* folders = get_folder_options_from_config(*options)) {
      QelDescStr& excluded = folders->comparison.filters_options.names_filters.exclude_list;
      excluded = excluded + QEL_STR(u";*/");
    }
  }
  return QelError(QEL_OK);
}

QelError detect_conflict_ancestor(IQxDCVFSUrl* conflict_file, VqUserInterface* ui,
                                  QxBivaneDocumentSOptions& options) {
  if (!conflict_file) return QelError(QEL_ERR_INVALID_PARAMETER);
  // 1. The folder's names.
  QxUrlPtr folder;
  const QelError parent = conflict_file->get_parent(folder);
  if (qel_is_error(parent.code())) return parent;
  const std::vector<QelDescStr> names = folder_item_names(folder.get(), ui);
  CQELFileName path;
  conflict_file->get_path(path);
  const QelDescStr file_name = path.get_name(true);

  // 2. and 3. The naming conventions, then the marker styles over the text
  // read in the system's code page with detection.
  std::vector<SQxConflictSource> entries;
  const auto read_text = [&]() {
    QelDescStr text;
    bool bom = false;
    const QelError read = load_url_text(conflict_file, ui, text, platform::ansi_code_page(), true, bom);
    if (qel_is_error(read.code())) throw read;
    return text;
  };
  bool recognised = false;
  try {
    recognised = recognize_conflict_file(file_name, names, read_text, entries);
  } catch (const QelError& error) {
    return error;
  }
  // 4. Nothing recognised.
  if (!recognised) {
    std::vector<QelDescStr> conventions, styles;
    for (const SQxConflictNamingRules& rules : qx_conflict_naming_rules()) conventions.push_back(rules.name);
    for (const SQxConflictMarkerStyle& style : qx_conflict_marker_styles()) styles.push_back(style.name);
    return QelError(QEL_ERR_FAILED,
                    QEL_STR(u"This file is not surrounded by well-named files for $0.\nIt does not contain textual "
                            u"conflict markers.\nZephlor currently support markers for: $1."),
                    join_names(conventions), join_names(styles), QelDescStr(), QelDescStr(), QelDescStr());
  }

  // 5. Each entry into its slot. The sections made before a failure go
  // with it.
  std::vector<QxUrlPtr> sections;
  struct SectionsOnFailure {
    std::vector<QxUrlPtr>& made;
    bool kept = false;
    ~SectionsOnFailure() {
      if (!kept) remove_memory_sources(made);
    }
  } on_failure{sections};
  QelSmartPtr<IQxDCFileSystem> file_system;
  conflict_file->get_file_system(file_system);
  for (const SQxConflictSource& entry : entries) {
    if (entry.role < 0 || entry.role >= QX_SOURCE_SLOTS) continue;
    SSourceDescription& source = options.source(entry.role);
    if (!entry.label.is_empty()) source.title = entry.label;
    QxUrlPtr url;
    if (entry.file_name.is_empty()) {
      // A section of the markers: its text in a memory file.
      const QelSavedError made = create_memory_file(url);
      if (qel_is_error(made.code())) return QelError(made);
      sections.push_back(url);
      const QelError saved = save_url_text(url.get(), ui, entry.text(), QelEncoding::utf8, false, 11);
      if (qel_is_error(saved.code())) return saved;
      source.loading().encoding = QelEncoding::utf8;
      source.loading().use_signature = false;
    } else if (entry.file_name.compare(file_name) == 0) {
      url = conflict_file->clone();
    } else {
      if (!file_system) return QelError(QEL_ERR_INCONSISTENT);
      const QelError sibling = file_system->get_sibling(conflict_file, entry.file_name, url);
      if (qel_is_error(sibling.code())) return sibling;
    }
    source.set_url(url.get());
    source.output = entry.role == kConflictRoleOutput;
  }
  // 6. The kind.
  options.kind = options.source(QxSlot::kAncestor).url ? kMerge3 : kMerge2;
  on_failure.kept = true;
  return QelError(QEL_OK);
}

namespace {

// Removes the memory files of the options' sources when the document it
// watches is destroyed, then itself. The document's cached sources still
// hold their streams then, which keep a memory file in use: they go first.
class ConflictSectionsRemover final : public IQelWatcher {
 public:
  ConflictSectionsRemover(std::vector<QxUrlPtr> sections, QxBivaneDocument* document)
      : m_sections(std::move(sections)), m_document(document), m_record(this) {
    document->add_watcher(&m_record, static_cast<QelWatchable*>(document));
  }
  void on_watched_destroyed(QelWatcherBase*) override {
    for (int32_t slot = 0; slot < QX_SOURCE_SLOTS; ++slot)
      if (SSourceCachedInformation* cached = m_document->get_source_cache(slot)) cached->close_stream();
    remove_memory_sources(m_sections);
    delete this;
  }

 private:
  ~ConflictSectionsRemover() = default;
  std::vector<QxUrlPtr> m_sections;
  QxBivaneDocument* m_document;  // watched: alive until the notification ends
  QelWatcherBase m_record;
};

}  // namespace

void remove_conflict_sections_with(QxBivaneDocument* document, const QxBivaneDocumentSOptions& options) {
  std::vector<QxUrlPtr> sections;
  for (int32_t slot = 0; slot < QX_SOURCE_SLOTS; ++slot) {
    const auto* memory = dynamic_cast<const QxSpecialFsUrl*>(options.source(slot).url.get());
    if (memory && memory->kind() == QxSpecialKind::kMemory) sections.push_back(options.source(slot).url);
  }
  if (sections.empty()) return;
  if (!document) {
    remove_memory_sources(sections);
    return;
  }
  new ConflictSectionsRemover(std::move(sections), document);
}

QelSmartPtr<QxBivaneDocument> document_type_from_sources(QxBivaneAppServices& app, const QxBivaneDocumentSOptions& options,
                                                         const QxBivaneDocumentSActivity& activity,
                                                         VqUserInterface* ui, bool register_document,
                                                         SQxBivaneAllDocumentsOptions* options_set,
                                                         SSourceCachedInformation* sources_cache) {
  // 1. A saved document.
  if (options.kind == kOpenSaved)
    return app.open_saved_document(options.source(0).url.get(), activity, ui, QxOutputFormat::status_or_template);

  // 2. The work copy and the option set.
  QxBivaneDocumentSOptions copy(options);
  VqWorkPeriod work(ui);
  if (!options_set) options_set = app.get_all_documents_options(0);
  if (!options_set) QelError::raise(QEL_ERR_BAD_STATE);

  // 3. The default code page. Under a UTF-8 system the sources keep no code
  // page: the documents then read unmarked text as UTF-8 when it is, else
  // as Windows-1252, where an imposed UTF-8 would refuse every other text.
  QxBvTextFileTypeOptions* text = get_text_file_type_options(*options_set);
  uint32_t default_code_page = text ? text->edition.default_encoding : QelEncoding::unspecified;
  if (default_code_page == QelEncoding::unspecified) {
    default_code_page = platform::ansi_code_page();
    if (default_code_page == QelEncoding::utf8) default_code_page = QelEncoding::unspecified;
  }
  bool any_url = false;
  for (int32_t slot = 0; slot < QX_SOURCE_SLOTS; ++slot) {
    SSourceDescription& source = copy.source(slot);
    if (source.loading().encoding == QelEncoding::unspecified) source.loading().encoding = default_code_page;
    if (slot < 3 && source.url) any_url = true;
  }
  if (!any_url && text && text->edition.default_saving_encoding)
    copy.source(0).saving().assign_encoding(*text->edition.default_saving_encoding);

  // 4. to 7. The sources prepared, the type chosen, the document made and
  // initialised.
  QelSmartPtr<QxBivaneDocument> document;
  const QelSavedError opened =
      qx_open_document_from_sources(&app, copy, activity, ui, *options_set, sources_cache, document);
  if (qel_is_error(opened.code())) opened.rethrow();
  if (!document) return document;
  if (register_document) app.register_open_document(document.get());
  return document;
}
