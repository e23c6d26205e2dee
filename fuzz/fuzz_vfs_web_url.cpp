// libFuzzer target: a web URL's text and its XML form, split at a 0xFF
// byte. The text (UTF-8) becomes a web URL when it names a web scheme; its
// relative steps compose or fail with 1042 and its display string is made.
// The XML text is read as a URL element; what reads is written and must
// read back with the same path and query. Every answer is 0 or a code of
// 1000 and more, never a crash.
#include <cstddef>
#include <cstdint>

#include "foundation/core/qel_encoding.h"
#include "fuzz/fuzz_foundation_input.h"
#include "vfs/web/web_file_system.h"
#include "xml/xml_serializer.h"

namespace {

void check(int32_t code) {
  if (code != 0 && code < 1000) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::init_wx();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const QelDescStr text = in.piece(QelEncoding::utf8);
  const QelDescStr xml = in.rest(QelEncoding::utf8);
  try {
    QxFSCUrlFileSystemPlugin* plugin = QxFSCUrlFileSystemPlugin::get_instance();
    SQxUrlCreation creation;
    int32_t reserved = 0;
    QxUrlPtr url;
    if (plugin->make_url(text, creation, reserved, &url, nullptr) && url) {
      auto* web = dynamic_cast<QxFSCUrlUrl*>(url.get());
      if (!web || web->path().is_empty()) __builtin_trap();
      QelDescStr shown;
      web->get_display_string(shown);
      QxUrlPtr composed;
      check(web->compose(QEL_STR(u"../a/./b"), composed));
      static_cast<void>(web->get_transfer_url());
    }

    XmlSerializer reader;
    if (reader.load_text(xml) != 0) return 0;
    QelSerializableSmartPtr<QxFSCUrlUrl> read(new QxFSCUrlUrl);
    const int32_t loaded = read->load(reader, QEL_STR(u"url"), nullptr);
    check(loaded);
    if (loaded == 0) {
      XmlSerializer writer;
      if (read->save(writer, QEL_STR(u"url"), nullptr, false) != 0) __builtin_trap();
      XmlSerializer again;
      if (again.load_text(writer.to_text()) != 0) __builtin_trap();
      QelSerializableSmartPtr<QxFSCUrlUrl> back(new QxFSCUrlUrl);
      if (back->load(again, QEL_STR(u"url"), nullptr) != 0) __builtin_trap();
      if (!(back->path() == read->path()) || !(back->query() == read->query())) __builtin_trap();
    }
  } catch (const QelError& error) {
    check(error.code());
  }
  return 0;
}
