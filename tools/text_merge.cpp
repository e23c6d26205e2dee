// Compares and merges texts through the text document over the headless
// application context, as batch mode does: sources read in their encodings,
// compared with the document's options, the merged result written in the
// encoding the sources had.
//
//   text_merge compare [switches] LEFT RIGHT
//   text_merge merge2  [switches] LEFT RIGHT [-o OUTPUT]
//   text_merge merge3  [switches] LEFT ANCESTOR RIGHT [-o OUTPUT]
//
// Sources are file paths or URLs. compare prints one line per line change,
// "<first left line>,<left lines> <first right line>,<right lines>" (lines
// counted from 0, ascending), then "deleted D inserted I". merge2 and merge3
// write the result to OUTPUT, or to standard output without -o; unresolved
// conflicts are written between markers.
//
// Switches: -i (case ignored), --match-line-endings, -b (whitespace at the
// end and in the middle ignored), --no-line-level, --no-word-level,
// --char-level, --encoding N (the loading encoding of every source, a code
// page number), --no-conflicts (a conflict writes nothing and fails),
// --no-converters (the file type's in-memory converters off: XML sources
// are otherwise pretty-printed when read and the result compacted).
//
// Exit status: 0 equal texts or a clean merge; 1 differences or conflicts;
// 255 (-1) an error, a source that did not load included (described on
// standard error; compare then goes on with an empty text for it).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <wx/init.h>

#include "documents/doc_options.h"
#include "documents/text/doc_text_document.h"
#include "documents/text/doc_text_options.h"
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
  if (a.command != "compare" && a.command != "merge2" && a.command != "merge3") return false;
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

// The bytes as the whole content of the file (safe replacement: a failed
// write leaves the old file).
QelError write_file(const std::string& path, const std::string& bytes) {
  CQELFile file(QelDescStr(path.c_str(), -1, QelEncoding::utf8));
  const QelError opened = file.open(QelOpenMode::write | QelOpenMode::create_always);
  if (qel_is_error(opened.code())) return opened;
  if (!bytes.empty()) {
    const QelError written = file.Write(bytes.data(), bytes.size());
    if (qel_is_error(written.code())) return written;
  }
  return file.Close();
}

// Writes the result through a text writer set up from the saving encoding.
int write_result(QxBivaneTextDocument& document, const Arguments& a, VqUserInterface* ui) {
  SSourceDescription& target = document.get_full_options().options.source(3);
  QelSerializableSmartPtr<SEncodingProperties> encoding;
  document.compute_saving_encoding(encoding, target);
  encoding->apply_ansi_fallback();

  QelByteStream memory;
  QelByteStreamIter at(&memory, 0);
  QelTextStreamWriter writer(&at, encoding->encoding, false);
  encoding->to_conversion_settings(writer, true);
  const QelSavedError written = document.serialize_result(writer, &target, a.allow_conflicts, ui);
  if (qel_is_error(written.code())) {
    describe("result", written);
    return written.code() == QEL_ERR_CONFLICT ? 1 : kError;
  }
  memory.flush_buffer(false);
  uint64_t length = 0;
  if (!memory.get_length(&length)) return kError;
  std::string bytes;
  bytes.reserve(length);
  for (uint64_t position = 0; position < length;) {
    uint64_t run = 0;
    const uint8_t* p = memory.pointer_at(position, &run);
    if (!p || run == 0) return kError;
    run = std::min(run, length - position);
    bytes.append(reinterpret_cast<const char*>(p), run);
    position += run;
  }
  if (a.output.empty()) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0) return kError;
  } else {
    const QelError saved = write_file(a.output, bytes);
    if (qel_is_error(saved.code())) {
      describe("output", QelSavedError(saved));
      return kError;
    }
  }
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
  const int32_t kind = a.command == "compare" ? 3 : (three ? 6 : 5);
  QxBivaneDocumentSOptions document_options(kind);
  // merge3 takes LEFT ANCESTOR RIGHT.
  const int32_t slots[3] = {0, three ? 2 : 1, 1};
  for (size_t i = 0; i < a.sources.size(); ++i) {
    SSourceDescription& source = document_options.source(slots[i]);
    QxUrlPtr url = url_of(a.sources[i]);
    if (!url) {
      std::fprintf(stderr, "%s: no such source\n", a.sources[i].c_str());
      return kError;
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
  return write_result(*document, a, &ui);
}

}  // namespace

int main(int argc, char** argv) {
  Arguments arguments;
  if (!parse(argc, argv, arguments)) {
    std::fprintf(stderr,
                 "usage: text_merge compare|merge2|merge3 [-i] [-b] [--match-line-endings] [--no-line-level] "
                 "[--no-word-level] [--char-level] [--encoding N] [--no-conflicts] [--no-converters] SOURCES... "
                 "[-o OUTPUT]\n");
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
