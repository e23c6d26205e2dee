// The settings file that start-up reads, timed as whole processes against
// xmllint (bench/options/run_settings_bench.sh, bench/README.md):
//   bench_options_settings generate FILE   writes a settings file of 100
//                                          option sets of 50 file types each
//                                          (long pattern lists) and full
//                                          most-recently-used lists: ~5 MB
//   bench_options_settings load FILE       QxClientConfiguration::load
//   bench_options_settings write FILE OUT  load, then write to OUT
// Each mode prints its own time on stderr (the in-process part, without the
// process start) and exits 1 when the load or the write fails.
#include <wx/init.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/core/qel_date_time.h"
#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error.h"
#include "options/filetypes/options_file_types.h"
#include "options/settings/options_client_configuration.h"
#include "options/settings/options_settings_top_record.h"
#include "vfs/local/vfs_local_fs.h"
#include "vfs/local/vfs_local_url.h"
#include "vfs/vfs_registry.h"

namespace {

// Builds or loads one settings configuration in memory and times only the step under test. The
// generate mode fills the configuration with synthetic entries and writes it out, while the other
// modes load a file and may write it again. A scoped timer reports each step as its block closes,
// so where the braces stand decides what is measured. The file system plugin is registered before
// the configuration exists and released after it is gone.
constexpr int kOptionSets = 100;
constexpr int kFileTypesPerSet = 50;
constexpr int kListLength = 16;

// Passes the byte count along, so the text is not measured again by searching for its terminator.
QelDescStr text(const std::string& s) {
  return QelDescStr(s.c_str(), static_cast<int64_t>(s.size()), QelEncoding::utf8);
}

// Reports from its destructor, so the time covers everything between the declaration and the end
// of the enclosing block. The label is kept as a pointer and has to outlive the timer; the callers
// pass literals.
class Timer {
 public:
  explicit Timer(const char* what) : m_what(what), m_start(std::chrono::steady_clock::now()) {}
  ~Timer() {
    const auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - m_start);
    std::fprintf(stderr, "%s: %.1f ms\n", m_what, elapsed.count());
  }

 private:
  const char* m_what;
  std::chrono::steady_clock::time_point m_start;
};

void remember(QxRecentUrlList& list, const std::string& path) {
  QxUrlPtr url = make_local_url(text(path), false);
  SQxRecentUrlListOps::add(list, SQxBivaneRecentUrl{url, QelDateTime::now()});
}

void fill(QxClientConfiguration& configuration) {
  const char* const kinds[] = {"texts", "folders", "binaries", "images"};
  for (const char* kind : kinds) {
    SQxBivaneMRU& record = configuration.find_named_entry(text(kind));
    for (int i = 0; i < kListLength; ++i) {
      const std::string base = std::string("/home/user/projects/") + kind + "/item" + std::to_string(i);
      // The count is read before the add, so an empty list gets a path ending in "/0".
      record.for_each_source_list([&](QxRecentUrlList& list) { remember(list, base + "/" + std::to_string(list.count())); });
      record.find_replace.find_mru.add(SQxBivaneFindEntry{text("needle " + std::to_string(i)), i % 2}, true);
      record.find_replace.replace_mru.add(text("replacement " + std::to_string(i)), true);
    }
    configuration.layout().per_doc_type_perspectives.insert_if_absent(
        QelDescStrE<QelEncoding::utf8>(text(kind)), text(std::string("layout2|name=") + kind + "|dock_size(5,0,0)=200|"));
  }
  for (int i = 0; i < kListLength; ++i) {
    remember(configuration.patch_import_mru(), "/home/user/patches/fix" + std::to_string(i) + ".patch");
    remember(configuration.zph_mru(), "/home/user/templates/compare" + std::to_string(i) + ".zpht");
    for (CQELList<QelDescStr>* list :
         {&configuration.ignore_line_changes_matching_mru(), &configuration.ignore_line_changes_covered_mru(),
          &configuration.filter_lines_mru(), &configuration.ignore_columns_mru()})
      push_recent_text(*list, text("^expression " + std::to_string(i)));
  }
  for (int s = 0; s < kOptionSets; ++s) {
    const QelDescStr key = text("Option set " + std::to_string(s));
    SQxBivaneAllDocumentsOptions* set = configuration.find_options_set(key, true);
    set->isolation.file_types_options = true;
    // Every third type, starting with f = 0, is inactive: 17 of the 50, leaving 33 active.
    for (int f = 0; f < kFileTypesPerSet; ++f) {
      QelSerializableSmartPtr<SQxBivaneFileTypesOptions> type(new SQxBivaneFileTypesOptions);
      type->active = f % 3 != 0;
      type->label = text("File type " + std::to_string(f) + " of set " + std::to_string(s));
      // A long pattern list, as file types of whole language families
      // have: about 750 bytes.
      std::string patterns;
      for (int p = 0; p < 32; ++p)
        patterns += "*.x" + std::to_string(f) + "_" + std::to_string(p) + "; src/gen" + std::to_string(p) + "/*.y; ";
      type->patterns = text(patterns + "!*.bak");
      type->document_type_id = text(kinds[f % 4]);
      // The current count is the index just past the last member, so each type is appended in
      // order.
      set->shared.file_types->set_member_by_number(set->shared.file_types->counter(), type.get());
    }
  }
  // As start-up completes them: what a load would fill in is there.
  configuration.languages_options().fill_defaults();
  configuration.ensure_default_options_set();
  configuration.set_version(QxClientConfiguration::kCurrentVersion);
}

}  // namespace

// Returns 2 for bad usage or a failed wx start, before any timing. Any mode word other than
// generate and write takes the load path.
int main(int argc, char** argv) {
  if (argc < 3 || (std::strcmp(argv[1], "write") == 0 && argc < 4)) {
    std::fprintf(stderr, "usage: bench_options_settings generate|load FILE | write FILE OUT\n");
    return 2;
  }
  wxInitializer wx;
  if (!wx.IsOk()) return 2;
  register_local_file_system_plugin();
  int status = 0;
  {
    // Lives in its own block so that it is destroyed before the plugins are released below.
    QxClientConfiguration configuration;
    if (std::strcmp(argv[1], "generate") == 0) {
      fill(configuration);
      // Starts after the fill, so building the data is not counted.
      Timer timer("write");
      status = qel_is_error(configuration.write(text(argv[2]))) ? 1 : 0;
    } else {
      {
        // This inner block ends the load timing before the write timer starts.
        Timer timer("load");
        // Only QEL_OK counts as loaded, a stricter test than the one for writing, which accepts
        // any code that is not an error.
        status = configuration.load(text(argv[2])) == QEL_OK ? 0 : 1;
      }
      if (status == 0 && std::strcmp(argv[1], "write") == 0) {
        Timer timer("write");
        status = qel_is_error(configuration.write(text(argv[3]))) ? 1 : 0;
      }
    }
  }
  release_file_system_plugins();
  return status;
}
