// The output chain: the NUL filter, and the writer prepare_output sets up
// over an output file.
#include <gtest/gtest.h>

#include <string>

#include "app/program_sandbox.h"
#include "extractor/extractor.h"
#include "foundation/core/qel_error.h"

namespace {

std::string content_of(QelByteStream& stream) {
  std::string bytes;
  uint64_t length = 0;
  if (!stream.get_length(&length)) return bytes;
  bytes.resize(length);
  if (length && !stream.read_exactly_at(0, bytes.data(), length)) bytes.clear();
  return bytes;
}

TEST(ExtractorByteFilter, DropsAndReplacesByTheTableAndReportsTheWholeCount) {
  QelByteStream target;
  QelByteStreamIter cursor(&target);
  // The later override of 'a' wins; 'b' is replaced; NUL dropped.
  const Qel::IOByteFilter::Entry overrides[] = {{'a', 1, 'a'}, {'b', 0, 'B'}, {'a', 0, 'A'}, {0, 1, 0}};
  Qel::IOByteFilter filter(&cursor, overrides, 4);
  EXPECT_EQ(filter.entry('c').to, 'c');
  EXPECT_EQ(filter.entry('c').drop, 0);

  // More than two chunks of 1024, NULs spread over all of them.
  std::string input;
  std::string expected;
  for (int i = 0; i < 2500; ++i) {
    const char c = i % 7 == 0 ? '\0' : "abc"[i % 3];
    input += c;
    if (c) expected += c == 'a' ? 'A' : c == 'b' ? 'B' : c;
  }
  uint64_t written = 0;
  EXPECT_EQ(filter.Write(input.data(), input.size(), &written).code(), QEL_OK);
  EXPECT_EQ(written, input.size());
  EXPECT_EQ(content_of(target), expected);
  EXPECT_EQ(cursor.position(), expected.size());

  EXPECT_EQ(filter.Write(input.data(), 0, &written).code(), QEL_OK);
  EXPECT_EQ(written, 0u);
}

TEST(ExtractorByteFilter, IsAWriteOnlyChannelWithoutPosition) {
  QelByteStream target;
  QelByteStreamIter cursor(&target);
  Qel::IOByteFilter filter(&cursor, nullptr, 0);
  EXPECT_FALSE(filter.IsSeekable());
  EXPECT_EQ(filter.Length(), 0u);
  char byte = 0;
  uint64_t position = 0;
  const int32_t codes[] = {filter.Read(&byte, 1).code(), filter.ReadAt(0, &byte, 1).code(),
                           filter.Seek(0, 0).code(), filter.Tell(&position).code()};
  for (const int32_t code : codes) EXPECT_EQ(code, QEL_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(filter.Close().code(), QEL_OK);
  // A memory target has no descriptor to flush: the stream's good status.
  EXPECT_EQ(filter.Flush().code(), QEL_OK);
  Qel::IOByteFilter without_target(nullptr, nullptr, 0);
  EXPECT_EQ(without_target.Flush().code(), QEL_OK);
}

// An extractor that writes the given texts through the chain.
class TextWriter : public Extractor {
 public:
  bool can_handle(const CQELFileName&) override { return false; }
  int32_t extract(const CQELFileName&, const CQELFileName& output, bool force, EOutputFormat) override {
    QelByteStream out;
    const QelError opened = out.open_file(output, output_open_mode(force));
    if (qel_is_error(opened.code())) return opened.code();
    QelByteStreamIter target(&out);
    QelByteStreamIter* filtered = nullptr;
    QelTextStreamWriter writer;
    prepare_output(target, filtered, writer);
    EXPECT_EQ(filtered, &filtered_iter);
    for (const QelDescStr& text : texts) writer.write(text, true);
    // An extraction that fails midway leaves its chain unflushed: the
    // output stream goes first, then the extractor.
    if (abandon) return QEL_ERR_FAILED;
    filtered_stream.flush_buffer(true);
    release_output();
    return out.get_status().code();
  }
  std::vector<QelDescStr> texts;
  bool abandon = false;
};

TEST(ExtractorOutputChain, WritesUtf8WithSignatureWithoutNulAndNothingForNoText) {
  program_sandbox::Sandbox box;
  TextWriter extractor;
  // U+0000 inside, a character beyond the basic plane, 3000 more bytes to
  // pass the stream's window.
  const std::u16string text = std::u16string(u"a") + char16_t(0) + u"\u00e9\U0001F600" + std::u16string(3000, u'z');
  extractor.texts = {QelDescStr(text.c_str(), int64_t(text.size())), QelDescStr(u"end")};
  ASSERT_EQ(extractor.extract(CQELFileName(), CQELFileName(QelDescStr(wxString(box.file("t.txt")))), false,
                              format_text),
            QEL_OK);
  EXPECT_EQ(box.get("t.txt"), "\xEF\xBB\xBF" "a\xC3\xA9\xF0\x9F\x98\x80" + std::string(3000, 'z') + "\nend\n");

  // Without force an existing file is kept and the extraction fails.
  EXPECT_EQ(extractor.extract(CQELFileName(), CQELFileName(QelDescStr(wxString(box.file("t.txt")))), false,
                              format_text),
            QEL_ERR_EXISTS);
  TextWriter silent;
  ASSERT_EQ(silent.extract(CQELFileName(), CQELFileName(QelDescStr(wxString(box.file("t.txt")))), true, format_text),
            QEL_OK);
  EXPECT_TRUE(program_sandbox::exists(box.file("t.txt")));
  EXPECT_EQ(box.get("t.txt"), "");

  {
    TextWriter failing;
    failing.texts = {QelDescStr(u"never flushed")};
    failing.abandon = true;
    EXPECT_EQ(failing.extract(CQELFileName(), CQELFileName(QelDescStr(wxString(box.file("u.txt")))), false,
                              format_text),
              QEL_ERR_FAILED);
  }
  EXPECT_EQ(box.get("u.txt"), "");
}

TEST(ExtractorNames, ExtensionIsTheFileNamesLowerCased) {
  struct Case {
    const char* name;
    const char* extension;
  };
  const Case cases[] = {{"REPORT.DOC", "doc"}, {"old.dir/file", ""}, {"a.b/c.Zip", "zip"}, {".zip", "zip"},
                        {"plain", ""}};
  for (const Case& c : cases) {
    EXPECT_EQ(Extractor::lower_extension(CQELFileName(QelDescStr(wxString(c.name)))).to_wx_string(),
              wxString(c.extension))
        << c.name;
  }
}

}  // namespace
