// libFuzzer target: a source-control URL's text and its XML form, split at
// a 0xFF byte, over the project's tool definitions. The text (UTF-8)
// becomes a URL when a definition serves its scheme: its path is
// normalised (starts with "/"), relative steps compose or fail with 1042,
// its display, full and key texts are made and it binds without running a
// tool. The XML text is read as a URL element; what reads is written and
// must read back with the same path. Every answer is 0 or a code of 1000
// and more, never a crash.
#include <cstddef>
#include <cstdint>

#include "foundation/core/qel_encoding.h"
#include "fuzz/fuzz_foundation_input.h"
#include "vfs/scc/scc_drivers.h"
#include "vfs/scc/scc_file_system.h"
#include "xml/xml_serializer.h"

namespace {

void check(int32_t code) {
  if (code != 0 && code < 1000) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::init_wx();
  scc::set_definitions_folder_override(wxS(BIVANE_SOURCE_DIR "/data/scc"));
  static_cast<void>(scc::get_scc_drivers());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const QelDescStr text = in.piece(QelEncoding::utf8);
  const QelDescStr xml = in.rest(QelEncoding::utf8);
  try {
    QxFSCliSccFileSystemPlugin* plugin = QxFSCliSccFileSystemPlugin::get_instance();
    SQxUrlCreation creation;
    int32_t reserved = 0;
    QxUrlPtr url;
    if (plugin->make_url(text, creation, reserved, &url, nullptr) && url) {
      auto* scc = dynamic_cast<QxFSCliSccUrl*>(url.get());
      if (!scc || scc->path().is_empty() || scc->path().get_code_point(0, nullptr) != '/') __builtin_trap();
      QelDescStr shown;
      scc->get_display_string(shown);
      CQELFileName full;
      scc->get_url_text(full);
      scc->get_key_text(full);
      static_cast<void>(scc->hash());
      QxUrlPtr composed;
      check(scc->compose(QEL_STR(u"../a/./b"), composed));
      check(scc->compose(QEL_STR(u".."), composed));
      static_cast<void>(scc->bind());
    }

    XmlSerializer reader;
    if (reader.load_text(xml) != 0) return 0;
    QelSerializableSmartPtr<QxFSCliSccUrl> read(new QxFSCliSccUrl);
    const int32_t loaded = read->load(reader, QEL_STR(u"url"), nullptr);
    check(loaded);
    if (loaded == 0) {
      XmlSerializer writer;
      if (read->save(writer, QEL_STR(u"url"), nullptr, false) != 0) __builtin_trap();
      XmlSerializer again;
      if (again.load_text(writer.to_text()) != 0) __builtin_trap();
      QelSerializableSmartPtr<QxFSCliSccUrl> back(new QxFSCliSccUrl);
      if (back->load(again, QEL_STR(u"url"), nullptr) != 0) __builtin_trap();
      if (!(back->path() == read->path())) __builtin_trap();
    }
  } catch (const QelError& error) {
    check(error.code());
  }
  return 0;
}
