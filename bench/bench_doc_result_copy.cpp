// The documents' result copy of local files, for timing as a whole process
// against cp followed by sync and against iconv:
//   bench_doc_result_copy copy SOURCE TARGET      extended_file_copy of two
//       local URLs, default encodings: a binary stream copy (the kernel
//       moves the blocks), committed (fsynced) and dated like the source
//   bench_doc_result_copy convert SOURCE TARGET   the same with a target
//       that wants CP1252: the UTF-8 text re-encoded while it is copied
//   bench_doc_result_copy pattern FILE MB         writes MB megabytes of
//       UTF-8 lines with characters CP1252 has (é, ï, €) as the source
// Exit 0 on success, 1 with the error code on stderr otherwise.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <wx/init.h>

#include "documents/doc_result_copy.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error_codes.h"
#include "options/records/options_source_description.h"
#include "vfs/local/vfs_local_fs.h"
#include "vfs/local/vfs_local_url.h"

namespace {

// 64 bytes of UTF-8 per line.
constexpr char kLine[] = "caf\xc3\xa9 na\xc3\xafve \xe2\x82\xac 0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGH\n";
static_assert(sizeof kLine == 65);

QxUrlPtr local_url(const char* path) { return make_local_url(QelDescStr(path, -1, QelEncoding::utf8), false); }

SQxFileMetaData metadata_of(const QxUrlPtr& url) {
  SQxFileMetaData record;
  if (QelSmartPtr<IQxDCFileSystemItem> item = url->bind()) {
    item->get_metadata(record, SQxFileMetaData::kModificationDate | SQxFileMetaData::kSize |
                                   SQxFileMetaData::kIsFolder | SQxFileMetaData::kDeleted,
                       true, nullptr);
  } else {
    record.mask = SQxFileMetaData::kDeleted;
    record.deleted = true;
  }
  return record;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || (std::strcmp(argv[1], "copy") != 0 && std::strcmp(argv[1], "convert") != 0 &&
                    std::strcmp(argv[1], "pattern") != 0)) {
    std::fprintf(stderr, "usage: bench_doc_result_copy copy|convert SOURCE TARGET | pattern FILE MB\n");
    return 2;
  }
  if (std::strcmp(argv[1], "pattern") == 0) {
    FILE* f = std::fopen(argv[2], "wb");
    if (!f) return 1;
    std::string block;
    for (int i = 0; i < 16384; ++i) block += kLine;  // 1 MiB
    for (long n = std::atol(argv[3]); n > 0; --n)
      if (std::fwrite(block.data(), 1, block.size(), f) != block.size()) return 1;
    return std::fclose(f) == 0 ? 0 : 1;
  }
  wxInitializer wx;
  if (!wx.IsOk()) return 2;
  register_local_file_system_plugin();
  QelError result(QEL_OK);
  try {
    QelSerializableSmartPtr<SSourceDescription> source(new SSourceDescription);
    QelSerializableSmartPtr<SSourceDescription> target(new SSourceDescription);
    source->url = local_url(argv[2]);
    target->url = local_url(argv[3]);
    if (std::strcmp(argv[1], "convert") == 0) {
      target->loading().encoding = 1252;
      target->saving().keep_coherent_signatures = false;
    }
    result = extended_file_copy(*source, *target, metadata_of(source->url), metadata_of(target->url), nullptr,
                                nullptr, nullptr, false, nullptr, nullptr);
  } catch (const QelError& e) {
    result = e;
  }
  FileSystemDataCollector::get_instance()->shutdown();
  FileSystemDataCollector::plugin_cleanup();
  if (qel_is_error(result.code())) {
    std::fprintf(stderr, "failed: %d\n", result.code());
    return 1;
  }
  return 0;
}
