// Compares and merges texts through the text document over the headless
// application context, as batch mode does: sources read in their encodings,
// compared with the document's options, the merged result written in the
// encoding the sources had.
//
//   text_merge compare [switches] LEFT RIGHT
//   text_merge merge2  [switches] LEFT RIGHT [-o OUTPUT]
//   text_merge merge3  [switches] LEFT ANCESTOR RIGHT [-o OUTPUT]
//   text_merge patch   [switches] SOURCE PATCH [-o OUTPUT]
//
// Sources are file paths or URLs ("memory://NAME" a memory file of the
// run). compare prints one line per line change,
// "<first left line>,<left lines> <first right line>,<right lines>" (lines
// counted from 0, ascending), then "deleted D inserted I". merge2 and merge3
// save the result to OUTPUT (a path or URL) as the program saves a merge,
// through the document's realize and without asking anything: the old file
// is backed up beside itself while it is overwritten, and a merge with
// unresolved conflicts writes nothing and fails with 1088 unless
// --inclusive-merge answers its question (conflicts with all sides, between
// markers). Without -o the result goes to standard output, conflicts
// between markers. With --memory every source that is not a memory URL is
// first copied into a memory file of its role ("memory://left",
// "memory://ancestor", "memory://right") and read from there, and the
// result is saved into "memory://result" and copied from it to the output.
//
// patch imports the patch file (normal, context or unified, its first
// file) into the single text of SOURCE as the document's patch import does
// in place, and writes the patched text like merge2; rejected hunks are
// reported on standard error and give the exit status 1.
//
// Switches: -i (case ignored), --match-line-endings, -b (whitespace at the
// end and in the middle ignored), --no-line-level, --no-word-level,
// --char-level, --encoding N (the loading encoding of every source, a code
// page number), --no-conflicts (a conflict writes nothing and fails),
// --no-converters (the file type's in-memory converters off: XML sources
// are otherwise pretty-printed when read and the result compacted),
// --memory (sources and result through memory files), --inclusive-merge
// (the remembered answer yes to "inclusive-merge": a saved result keeps
// its unresolved conflicts between markers).
//
// Exit status: 0 equal texts or a clean merge; 1 differences or conflicts;
// 255 (-1) an error, a source that did not load included (described on
// standard error; compare then goes on with an empty text for it).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <wx/init.h>

#include "documents/doc_document.h"
#include "documents/doc_options.h"
#include "documents/text/doc_text_document.h"
#include "documents/text/doc_text_options.h"
#include "documents/text/doc_text_patch_import.h"
#include "documents/doc_export_options.h"
#include "documents/text/doc_text_type.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_byte_stream.h"
#include "foundation/io/qel_file.h"
#include "foundation/io/qel_text_stream.h"
#include "foundation/io/qel_user_interface.h"
#include "options/records/options_source_description.h"
#include "options/sets/options_all_documents.h"
#include "tools/headless_app.h"
#include "vfs/local/vfs_local_fs.h"
#include "vfs/memory/vfs_memory_fs.h"
#include "vfs/vfs_registry.h"
#include "vfs/vfs_user_settings.h"

namespace {

constexpr int kError = 255;

std::string utf8(const QelDescStr& text) { return std::string(text.to_wx_string().utf8_str()); }

void describe(const char* what, const QelSavedError& error) {
  std::fprintf(stderr, "%s: error %d: %s\n", what, error.code(), utf8(error.get_message(true)).c_str());
}

struct Arguments {
  std::string command;
  std::vector<std::string> sources;
  std::string output;
  bool ignore_case = false;
  bool match_line_endings = false;
  bool ignore_blanks = false;
  bool line_level = true;
  bool word_level = true;
  bool char_level = false;
  bool allow_conflicts = true;
  bool converters = true;
  bool through_memory = false;
  bool inclusive_merge = false;
  uint32_t encoding = QelEncoding::unspecified;
};

bool parse(int argc, char** argv, Arguments& a) {
  if (argc < 2) return false;
  a.command = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string s = argv[i];
    if (s == "-i") {
      a.ignore_case = true;
    } else if (s == "--match-line-endings") {
      a.match_line_endings = true;
    } else if (s == "-b") {
      a.ignore_blanks = true;
    } else if (s == "--no-line-level") {
      a.line_level = false;
    } else if (s == "--no-word-level") {
      a.word_level = false;
    } else if (s == "--char-level") {
      a.char_level = true;
    } else if (s == "--memory") {
      a.through_memory = true;
    } else if (s == "--inclusive-merge") {
      a.inclusive_merge = true;
    } else if (s == "--no-conflicts") {
      a.allow_conflicts = false;
    } else if (s == "--no-converters") {
      a.converters = false;
    } else if (s == "--encoding" && i + 1 < argc) {
      a.encoding = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (s == "-o" && i + 1 < argc) {
      a.output = argv[++i];
    } else if (!s.empty() && s[0] == '-' && s != "-") {
      return false;
    } else {
      a.sources.push_back(s);
    }
  }
  const size_t wanted = a.command == "merge3" ? 3 : 2;
  if (a.command != "compare" && a.command != "merge2" && a.command != "merge3" && a.command != "patch") return false;
  return a.sources.size() == wanted && (a.output.empty() || a.command != "compare");
}

QxUrlPtr url_of(const std::string& text) {
  QxUrlPtr url;
  create_url_from_string(url, QelDescStr(text.c_str(), -1, QelEncoding::utf8), SQxUrlCreation());
  return url;
}

// The line changes of the two-way comparison, ascending.
std::vector<QelLCSDiff::SChange> two_way_changes(QxBivaneTextDocument& document) {
  std::vector<QelLCSDiff::SChange> out;
  const QelTextDiffMerge::SLCSMergeContext* context = document.state().engine.get_context();
  if (!context) return out;
  const QelLCSDiff::ChangeList& list = context->changes[2];
  for (uint32_t i = 0; i < list.count(); ++i) out.push_back(*list.item(i));
  std::sort(out.begin(), out.end(),
            [](const QelLCSDiff::SChange& x, const QelLCSDiff::SChange& y) { return x.line0 < y.line0; });
  return out;
}

// The patch file's bytes as UTF-8 text, read straight into the string
// (a pipe, which has no size, in pieces).
bool read_patch(const std::string& path, QelDescStr& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text.set_encoding(QelEncoding::utf8);
  const std::streamoff size = in.seekg(0, std::ios::end) ? std::streamoff(in.tellg()) : std::streamoff(-1);
  if (size < 0) {
    in.clear();
    char piece[1 << 16];
    while (in.read(piece, sizeof piece) || in.gcount() > 0)
      if (!text.append_raw(piece, in.gcount(), QelEncoding::utf8)) return false;
    return in.eof();
  }
  if (uint64_t(size) > QelDescStr::kMaxBytes || !in.seekg(0)) return false;
  uint8_t* bytes = nullptr;
  if (size > 0 && !text.get_write_buffer(0, uint64_t(size), &bytes)) return false;
  return size == 0 || in.read(reinterpret_cast<char*>(bytes), size).gcount() == size;
}

bool is_memory_url(const std::string& text) { return text.rfind("memory://", 0) == 0; }

// The whole content of a memory file to standard output.
QelError copy_to_stdout(const QxUrlPtr& url) {
  QelSmartPtr<IQxDCFileSystemItem> item = url->bind();
  if (!item || !item->get_file()) return QelError(QEL_ERR_NOT_FOUND, QEL_STR(u"no result file"));
  QelSmartPtr<IQxDCFileStream> in;
  item->get_file()->open(in, QxOpenMode::kRead | QxOpenMode::kOpenExisting, &vq_no_user_interface(), nullptr);
  if (!in) return QelError(QEL_ERR_NOT_FOUND, QEL_STR(u"no result file"));
  (void)in->Seek(0, SEEK_SET);
  std::vector<char> buffer(1 << 16);
  for (;;) {
    uint64_t got = 0;
    const QelError read = in->Read(buffer.data(), buffer.size(), &got);
    if (qel_is_error(read.code())) return read;
    if (got == 0) break;
    if (std::fwrite(buffer.data(), 1, got, stdout) != got) return QelError(QEL_ERR_WRITE_OUTPUT);
  }
  (void)in->Close();
  return std::fflush(stdout) == 0 ? QelError(QEL_OK) : QelError(QEL_ERR_WRITE_OUTPUT);
}

// Saves the result into the output through realize, as a batch save does:
// nobody asked, question 5 answered only by --inclusive-merge (and
// --no-conflicts refusing them).
int save_result(QxBivaneTextDocument& document, const Arguments& a, VqUserInterface* ui) {
  const QxUrlPtr target = url_of(a.through_memory ? std::string("memory://result") : a.output);
  if (!target) {
    std::fprintf(stderr, "%s: no such output\n", a.output.c_str());
    return kError;
  }
  SSourceDescription& output = document.get_full_options().options.source(3);
  output.set_url(target.get());
  output.output = true;
  SVqUserSettings settings;
  if (a.inclusive_merge) settings.set_remembered_answer(QX_QUESTION_INCLUSIVE_MERGE, VQ_ANSWER_POSITIVE);
  if (!a.allow_conflicts) settings.set_remembered_answer(QX_QUESTION_INCLUSIVE_MERGE, VQ_ANSWER_NEGATIVE);
  const QelSavedError saved =
      document.realize(QX_DIRECTION_OUTPUT, 0, QxOutputFormat::result, &settings, ui, nullptr);
  if (qel_is_error(saved.code())) {
    describe("output", saved);
    return saved.code() == QEL_ERR_CONFLICT ? 1 : kError;
  }
  if (a.through_memory) {
    const QxUrlPtr final_output = a.output.empty() ? QxUrlPtr() : url_of(a.output);
    const QelError copied = a.output.empty() ? copy_to_stdout(target)
                            : final_output   ? IQxDCFileSystem::copy_file(target, final_output, 3, false, nullptr, 0)
                                             : QelError(QEL_ERR_NOT_FOUND);
    if (qel_is_error(copied.code())) {
      describe("output", QelSavedError(copied));
      return kError;
    }
  }
  return document.state().has_conflicts ? 1 : 0;
}

// Writes the result to standard output through a text writer set up from
// the saving encoding.
int write_result(QxBivaneTextDocument& document, const Arguments& a, VqUserInterface* ui) {
  SSourceDescription& target = document.get_full_options().options.source(3);
  QelSerializableSmartPtr<SEncodingProperties> encoding;
  document.compute_saving_encoding(encoding, target);
  encoding->apply_ansi_fallback();

  // Straight into standard output: the text is built whole before the
  // writer sees it, so a failure still writes nothing.
  std::fflush(stdout);
  CQELFile out;
  if (qel_is_error(out.open_standard(1).code())) return kError;
  QelByteStream stream(&out, false);
  QelByteStreamIter at(&stream, 0);
  QelTextStreamWriter writer(&at, encoding->encoding, false);
  encoding->to_conversion_settings(writer, true);
  const QelSavedError written = document.serialize_result(writer, &target, a.allow_conflicts, ui);
  if (qel_is_error(written.code())) {
    describe("result", written);
    return written.code() == QEL_ERR_CONFLICT ? 1 : kError;
  }
  stream.flush_buffer(false);
  if (!stream.is_ok()) return kError;
  return document.state().has_conflicts ? 1 : 0;
}

int run(const Arguments& a) {
  VqNoUserInterface ui;
  ui.set_logging_enabled(false);
  QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> options(new SQxBivaneAllDocumentsOptions);
  QxBvTextDiffOptions* text = get_text_document_options(*options);
  if (!text) return kError;
  STextComparisonOptions& c = text->comparison;
  c.match_case = !a.ignore_case;
  c.match_line_endings = a.match_line_endings;
  if (a.ignore_blanks) {
    c.match_whitespaces_at_end = false;
    c.match_whitespaces_in_middle = false;
  }
  c.line_level = a.line_level;
  c.word_level = a.word_level;
  c.char_level = a.char_level;
  if (!a.converters) {
    QxBvTextFileTypeOptions* file_type = get_text_file_type_options(*options);
    if (!file_type) return kError;
    for (QxBivaneFilterList* list : {file_type->filters.loading.get(), file_type->filters.saving.get()})
      for (uint32_t n = 0; list && n < list->counter(); ++n)
        if (auto* converter = dynamic_cast<QxBivaneFilterOptions*>(list->find_by_number(n).get()))
          converter->set_activation_state(0);
  }

  QxHeadlessApp application;
  application.all_documents_options = options.get();

  const bool three = a.command == "merge3";
  const bool patching = a.command == "patch";
  const int32_t kind = a.command == "compare" ? 3 : patching ? 2 : (three ? 6 : 5);
  // The patch file is no source of the document.
  std::vector<std::string> sources = a.sources;
  QelDescStr patch_text;
  if (patching) {
    if (!read_patch(sources.back(), patch_text)) {
      std::fprintf(stderr, "%s: cannot read the patch\n", sources.back().c_str());
      return kError;
    }
    sources.pop_back();
  }
  QxBivaneDocumentSOptions document_options(kind);
  // merge3 takes LEFT ANCESTOR RIGHT.
  const int32_t slots[3] = {0, three ? 2 : 1, 1};
  static const char* const kRoleNames[3] = {"left", "right", "ancestor"};
  for (size_t i = 0; i < sources.size(); ++i) {
    SSourceDescription& source = document_options.source(slots[i]);
    QxUrlPtr url = url_of(sources[i]);
    if (!url) {
      std::fprintf(stderr, "%s: no such source\n", sources[i].c_str());
      return kError;
    }
    if (a.through_memory && !is_memory_url(sources[i])) {
      // The source's bytes into the memory file of its role, read from there.
      QxUrlPtr memory = url_of(std::string("memory://") + kRoleNames[slots[i]]);
      const QelError copied = memory ? IQxDCFileSystem::copy_file(url, memory, 3, false, nullptr, 0)
                                     : QelError(QEL_ERR_NOT_SUPPORTED, QEL_STR(u"no memory file system"));
      if (qel_is_error(copied.code())) {
        describe(kRoleNames[slots[i]], QelSavedError(copied));
        return kError;
      }
      url = memory;
    }
    source.set_url(url.get());
    if (a.encoding != QelEncoding::unspecified) source.loading().encoding = a.encoding;
  }
  document_options.source(3).output = true;

  QelSmartPtr<QxBivaneTextDocument> document(new QxBivaneTextDocument);
  QxBivaneDocumentSActivity activity;
  (void)document->initialise(&application, document_options, nullptr, options.get(), activity, 0, 0, &ui);
  const QelSavedError loaded = document->load_and_compare(&ui);
  bool source_failed = false;
  for (int32_t slot = 0; slot < 3; ++slot) {
    const QelSavedError& error = document->load_error(slot);
    if (error.code() == QEL_OK) continue;
    describe(slot == 0 ? "left" : slot == 1 ? "right" : "ancestor", error);
    source_failed = true;
  }
  if (qel_is_error(loaded.code())) {
    describe("comparison", loaded);
    return kError;
  }
  if (a.command == "compare") {
    int64_t deleted = 0, inserted = 0;
    for (const QelLCSDiff::SChange& change : two_way_changes(*document)) {
      std::printf("%d,%d %d,%d\n", change.line0, change.deleted, change.line1, change.inserted);
      deleted += change.deleted;
      inserted += change.inserted;
    }
    std::printf("deleted %lld inserted %lld\n", static_cast<long long>(deleted), static_cast<long long>(inserted));
    if (source_failed) return kError;
    return deleted || inserted ? 1 : 0;
  }
  // A merge never writes a result that lacks a source.
  if (source_failed) return kError;
  if (patching) {
    QelSmartPtr<QxTextPatchImportData> data(new QxTextPatchImportData);
    data->text = std::move(patch_text);
    QxBivaneDocumentUnixPatchImportOptions import_options;
    import_options.source = 0;
    import_options.target = 0;
    // No clipboard here: the rejected hunks are shown below.
    import_options.reject_remain_to_clipboard = false;
    const QelSavedError imported =
        document->import_patch(QxOutputFormat::unix_patch, data.get(), &import_options, nullptr, &ui, nullptr);
    if (qel_is_error(imported.code())) {
      describe("patch", imported);
      return kError;
    }
    const int written = !a.output.empty() || a.through_memory ? save_result(*document, a, &ui)
                                                              : write_result(*document, a, &ui);
    if (!data->last_rejected_patch.is_empty()) {
      std::fprintf(stderr, "rejected hunks:\n%s", utf8(data->last_rejected_patch).c_str());
      return written == 0 ? 1 : written;
    }
    return written;
  }
  if (!a.output.empty() || a.through_memory) return save_result(*document, a, &ui);
  return write_result(*document, a, &ui);
}

}  // namespace

int main(int argc, char** argv) {
  Arguments arguments;
  if (!parse(argc, argv, arguments)) {
    std::fprintf(stderr,
                 "usage: text_merge compare|merge2|merge3|patch [-i] [-b] [--match-line-endings] [--no-line-level] "
                 "[--no-word-level] [--char-level] [--encoding N] [--no-conflicts] [--no-converters] [--memory] "
                 "[--inclusive-merge] "
                 "SOURCES... [-o OUTPUT]\n");
    return kError;
  }
  wxInitializer initializer;
  if (!initializer.IsOk()) return kError;
  (void)qx_text_document_type();
  register_local_file_system_plugin();
  register_special_file_system_plugin();
  int status = kError;
  try {
    status = run(arguments);
  } catch (const QelError& error) {
    describe("text_merge", QelSavedError(error));
  }
  stop_all_plugin_workers();
  release_file_system_plugins();
  return status;
}
