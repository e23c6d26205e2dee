// libFuzzer target: any bytes as the XML of the binary comparison options
// and of a binary file type; what reads writes again and reads back equal.
// A file type whose signature reads is then tried on the rest of the input
// as a file's head: a code (QelError 1003 for hexadecimal that is none),
// never a crash, and never a read past the bytes given.
#include <cstddef>
#include <cstdint>
#include <span>

#include "documents/binary/doc_binary_file_type.h"
#include "documents/binary/doc_binary_options.h"
#include "fuzz/fuzz_foundation_input.h"
#include "xml/xml_serializer.h"

namespace {

XmlSerializer::Node* first_element(XmlSerializer& serializer) {
  for (XmlSerializer::Node* child : serializer.root()->children)
    if (child->kind() == XMLite::NodeKind::element) return child;
  return nullptr;
}

// Loaded from the text's first element; when that succeeds, saved in the
// mode, loaded into a fresh record, which must equal the first.
template <class Record>
bool round_trip(const QelDescStr& text, Record& record, bool force) {
  XmlSerializer serializer;
  if (serializer.load_text(text) != QEL_OK) return false;
  XmlSerializer::Node* top = first_element(serializer);
  if (!top || record.load(serializer, QelDescStr(), top) != QEL_OK) return false;
  XmlSerializer written;
  if (record.save(written, QEL_STR(u"o"), nullptr, force) != QEL_OK) __builtin_trap();
  XmlSerializer again;
  if (again.load_text(written.to_text()) != QEL_OK) __builtin_trap();
  Record read;
  if (read.load(again, QelDescStr(), first_element(again)) != QEL_OK) __builtin_trap();
  if (!read.is_equal(record)) __builtin_trap();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static wxInitializer wx;
  return wx.IsOk() ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  const uint8_t flags = input.byte();
  const QelDescStr xml = input.piece(QelEncoding::utf8);
  const QelDescStr head = input.rest(QelEncoding::raw_bytes);
  try {
    QxBvBinaryDiffOptions options;
    (void)round_trip(xml, options, (flags & 1) != 0);
    QxBvBinaryFileTypeOptions type;
    if (round_trip(xml, type, (flags & 2) != 0)) {
      try {
        (void)type.matches_bytes(std::span(head.get_data(), head.byte_length()));
      } catch (const QelError& error) {
        if (error.code() != QEL_ERR_INCONSISTENT) __builtin_trap();
      }
    }
  } catch (const QelError&) {
    // Text that is no UTF-8, refused by a conversion: a clear error.
  }
  return 0;
}
