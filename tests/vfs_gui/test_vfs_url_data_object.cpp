// URL clipboard and drag-and-drop data: the formats offered for reading and
// for writing, the private data's layout and round trip (URLs, order, tag,
// flags), its refusals, file names dropped from other programs, the drop
// target, and the clipboard as other programs see it (xclip).
#include <gtest/gtest.h>
#include <wx/clipbrd.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "foundation/io/qel_file_name.h"
#include "vfs/gui/vfs_url_data_object.h"
#include "vfs/local/vfs_local_url.h"
#include "vfs/vfs_registry.h"
#include "vfs_gui_test_util.h"
#include "xml/xml_serializable.h"

using namespace vfs_gui_test;

namespace {

// Tests FSDCUrlDataObject, which carries a list of URLs as private bytes, as file names and, when
// read, as text, along with FSDCUrlDropTarget, which hands such data to a window. The private
// bytes are a four-byte tag followed by XML; most tests build or damage them with the helpers
// here, feed them to SetData and check the URLs and tag that result. The later tests put the
// object on the real clipboard, or let xclip own it, to check the exchange with another process.
// The fixtures rely on registered file-system plug-ins to turn texts into URLs.
std::vector<wxDataFormat> formats_of(const FSDCUrlDataObject& data, wxDataObject::Direction direction) {
  // GetAllFormats writes through a bare pointer, so the vector must first have the count of the
  // same direction; reading and writing can differ, as they do once text is set.
  std::vector<wxDataFormat> formats(data.GetFormatCount(direction));
  data.GetAllFormats(formats.data(), direction);
  return formats;
}

// Gives an empty string both when the size is zero and when GetDataHere refuses, so an empty
// result means there is no private data to offer. The buffer is sized beforehand because
// GetDataHere writes straight into it.
std::string private_bytes(const FSDCUrlDataObject& data) {
  const size_t size = data.GetDataSize(fsdc_url_data_format());
  std::string bytes(size, '\0');
  if (size == 0 || !data.GetDataHere(fsdc_url_data_format(), bytes.data())) return std::string();
  return bytes;
}

// Lays the tag out low byte first whatever the machine's own order. The cast to unsigned comes
// before the shift so that negative tags work too: 7 gives the bytes 07 00 00 00, and -1 gives
// four FF bytes.
std::string tag_bytes(int32_t tag) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(static_cast<uint32_t>(tag) >> (8 * i));
  return out;
}

// Passes the size explicitly, since the tag usually contains zero bytes that would end a C string
// early.
bool set_private(FSDCUrlDataObject& data, const std::string& bytes) {
  return data.SetData(fsdc_url_data_format(), bytes.size(), bytes.data());
}

std::vector<std::string> paths_of(const CQELList<QxUrlPtr>& urls) {
  std::vector<std::string> out;
  for (const QxUrlPtr& url : urls) out.push_back(path_of(url.get()));
  return out;
}

std::string temp_path(const std::string& name) {
  std::string folder = ::testing::TempDir();
  // Drops a trailing slash so that the join below does not double it: "/tmp/" and "c" give
  // "/tmp/c". The tests compare whole paths as text, so a doubled slash could make them differ.
  if (!folder.empty() && folder.back() == '/') folder.pop_back();
  return folder + "/" + name;
}

// A plug-in asked before the local one that throws for texts ending in
// "refused" (a dropped name that makes no URL) and runs out of memory for
// texts ending in "nomemory".
class RefusingPlugin : public IQxDCFileSystemPlugin {
 public:
  bool make_url(const QelDescStr& t, const SQxUrlCreation&, int32_t&, QxUrlPtr*, QelScriptableObject*) override {
    const std::string s = utf8(t);
    // The length test comes first because size() - 7 would wrap round for a shorter text.
    // "refused" raises the library's own error and "nomemory" a standard exception, so both kinds
    // pass through the reader.
    if (s.size() >= 7 && s.compare(s.size() - 7, 7, "refused") == 0) throw QelError(QEL_ERR_NOT_SUPPORTED);
    if (s.size() >= 8 && s.compare(s.size() - 8, 8, "nomemory") == 0) throw std::bad_alloc();
    // Declines other texts, leaving them to the next plug-in.
    return false;
  }
  void append_browse_menu_items(const std::pair<bool, bool>&, CQELList<SQxBrowseMenuEntry>&) override {}
  QxUrlPtr browse(wxWindow*, IQxDCVFSUrl*, IQxDCVFSUrl*, bool, bool, const QelDescStr&, int32_t&) override {
    return QxUrlPtr();
  }
};

// Global because the lambdas that make and release the plug-in capture nothing, yet both need the
// pointer.
RefusingPlugin* g_refusing = nullptr;

// A serialisable class that is no URL, counting its constructions: data
// naming it must make none.
int g_foreign_made = 0;
class ForeignSerializable : public QxCountedObject<IQxSerializableObject> {
 public:
  ForeignSerializable() { ++g_foreign_made; }
  int32_t save(XmlSerializer&, const QelDescStr&, XmlSerializer::Node*, bool) override { return QEL_OK; }
  int32_t load(XmlSerializer&, const QelDescStr&, XmlSerializer::Node*) override { return QEL_OK; }
  wxDECLARE_DYNAMIC_CLASS(ForeignSerializable);
};
// Enters the class in the wxWidgets class table, where it can be found by name. Without this the
// "another serialisable class" row would only repeat the case of an unknown class.
wxIMPLEMENT_DYNAMIC_CLASS(ForeignSerializable, IQxSerializableObject);

class UrlDataObject : public WithPlugins {};

}  // namespace

TEST_F(UrlDataObject, FormatsForReadingAndWriting) {
  // Other processes ask for the data by this name, so changing it would break the exchange with
  // them.
  EXPECT_EQ(fsdc_url_data_format().GetId(), "application/x-quenmoor-url");
  FSDCUrlDataObject data;
  // A new object starts with the same tag that data from other programs gets.
  EXPECT_EQ(data.get_source_tag(), -1);
  EXPECT_FALSE(data.is_text_enabled());
  const QxUrlPtr a = url_of(temp_path("a b.txt"));
  const QxUrlPtr m = url_of("memory://r");
  data.add_url(a.get());
  data.add_url(m.get());
  // The private format is preferred in both directions, since it alone carries the tag and the URL
  // flags.
  EXPECT_EQ(data.GetPreferredFormat(wxDataObject::Get), fsdc_url_data_format());
  EXPECT_EQ(data.GetPreferredFormat(wxDataObject::Set), fsdc_url_data_format());
  for (auto direction : {wxDataObject::Get, wxDataObject::Set}) {
    const auto formats = formats_of(data, direction);
    ASSERT_EQ(formats.size(), 2u);
    EXPECT_EQ(formats[0], fsdc_url_data_format());
    EXPECT_EQ(formats[1], wxDataFormat(wxDF_FILENAME));
  }
  // The local URL gives its path, the other its browser path.
  const wxArrayString& names = data.file_names().GetFilenames();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(utf8(names[0]), temp_path("a b.txt"));
  EXPECT_EQ(utf8(names[1]), "memory://r");

  // Text is offered when read, never when written.
  data.set_text("two URLs");
  EXPECT_TRUE(data.is_text_enabled());
  const auto get = formats_of(data, wxDataObject::Get);
  // Text goes in between the two other formats when reading, which moves the file names from
  // second to third place.
  ASSERT_EQ(get.size(), 3u);
  EXPECT_EQ(get[0], fsdc_url_data_format());
  EXPECT_EQ(get[1], wxDataFormat(wxDF_UNICODETEXT));
  EXPECT_EQ(get[2], wxDataFormat(wxDF_FILENAME));
  const auto set = formats_of(data, wxDataObject::Set);
  ASSERT_EQ(set.size(), 2u);
  EXPECT_EQ(set[1], wxDataFormat(wxDF_FILENAME));
  const size_t text_size = data.GetDataSize(wxDataFormat(wxDF_UNICODETEXT));
  std::string text_bytes(text_size, '\0');
  ASSERT_TRUE(data.GetDataHere(wxDataFormat(wxDF_UNICODETEXT), text_bytes.data()));
  // c_str() stops at the first zero byte, so this holds whether or not the reported size counts a
  // terminator.
  EXPECT_EQ(std::string(text_bytes.c_str()), "two URLs");
}

TEST_F(UrlDataObject, PrivateDataRoundTripKeepsUrlsOrderTagAndFlagsButAutoDelete) {
  FSDCUrlDataObject source;
  // Carries kAutoDelete on purpose: that flag must be lost on the way while the other two survive.
  const QxUrlPtr a = url_of(temp_path("first"), QxUrlFlag::kNoMru | QxUrlFlag::kReadOnly | QxUrlFlag::kAutoDelete);
  const QxUrlPtr m = url_of(temp_path("second"), QxUrlFlag::kReadOnly);
  const QxUrlPtr b = url_of(temp_path("third"));
  for (const QxUrlPtr& url : {a, m, b}) source.add_url(url.get());
  source.set_source_tag(-123456789);
  const std::string bytes = private_bytes(source);
  ASSERT_GT(bytes.size(), 4u);
  EXPECT_EQ(bytes.substr(0, 4), tag_bytes(-123456789));  // little-endian
  // The XML begins right after the four bytes of the tag.
  const std::string xml = bytes.substr(4);
  EXPECT_EQ(xml.rfind("<urls><item class=\"IQxFileSystemDCUrl\"", 0), 0u) << xml;
  EXPECT_NE(xml.find("<flags read_only=\"yes\""), std::string::npos) << xml;

  FSDCUrlDataObject target;
  // An old URL in the target shows that reading replaces the list instead of adding to it.
  target.add_url(url_of(temp_path("old")).get());
  ASSERT_TRUE(set_private(target, bytes)) << xml;
  EXPECT_EQ(target.get_source_tag(), -123456789);
  const CQELList<QxUrlPtr>& urls = target.get_urls();
  ASSERT_EQ(urls.count(), 3u);
  auto it = urls.begin();
  for (const QxUrlPtr& original : {a, m, b}) {
    EXPECT_TRUE(urls_equal(it->get(), original.get())) << path_of(original.get());
    // The first URL sets out with kNoMru, kReadOnly and kAutoDelete and must come back with just
    // kNoMru and kReadOnly.
    EXPECT_EQ((*it)->flags(), original->flags() & ~QxUrlFlag::kAutoDelete);
    ++it;
  }

  // No URLs: an empty "urls" element, read back as an empty list.
  FSDCUrlDataObject empty;
  empty.set_source_tag(7);
  const std::string empty_bytes = private_bytes(empty);
  EXPECT_EQ(empty_bytes, tag_bytes(7) + "<urls/>");
  // The target still holds three URLs here, so an empty element has to empty the list and still
  // count as a success.
  ASSERT_TRUE(set_private(target, empty_bytes));
  EXPECT_EQ(target.get_urls().count(), 0u);
  EXPECT_EQ(target.get_source_tag(), 7);
}

namespace {
// A local URL whose XML cannot be written.
class UnsavableUrl : public IQxFileSystemDCUrl {
 public:
  UnsavableUrl(const std::string& path) : IQxFileSystemDCUrl(SQxUrlCreation(), CQELFileName(text(path))) {}
  // Reports failure by its return code and throws nothing, which is how saving tells the data
  // object that this URL has no XML.
  int32_t save(XmlSerializer&, const QelDescStr&, XmlSerializer::Node*, bool) override {
    return QEL_ERR_BAD_FORMAT;
  }
};
}  // namespace

TEST_F(UrlDataObject, UrlsWithoutXmlKeepTheFileNamesAndText) {
  FSDCUrlDataObject data;
  // The temporary QxUrlPtr is gone after this statement, so the data object has to hold the URL
  // itself for the later reads.
  data.add_url(url_of(temp_path("fine")).get());
  data.add_url(QxUrlPtr(new UnsavableUrl(temp_path("unsavable"))).get());
  data.set_text("text");
  // One URL that cannot be saved empties the whole private format, including the part for "fine",
  // so a reader never gets a list with a URL silently left out.
  EXPECT_EQ(data.GetDataSize(fsdc_url_data_format()), 0u);
  std::string buffer(64, 'x');
  EXPECT_FALSE(data.GetDataHere(fsdc_url_data_format(), buffer.data()));
  // The private format is still listed although it has no data; the file names and the text keep
  // working beside it.
  EXPECT_EQ(formats_of(data, wxDataObject::Get).size(), 3u);
  const wxArrayString& names = data.file_names().GetFilenames();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(utf8(names[1]), temp_path("unsavable"));
  EXPECT_GT(data.GetDataSize(wxDataFormat(wxDF_FILENAME)), 0u);
  EXPECT_GT(data.GetDataSize(wxDataFormat(wxDF_UNICODETEXT)), 0u);
}

TEST_F(UrlDataObject, PrivateDataWithoutUrlsElementGivesAnEmptyList) {
  FSDCUrlDataObject data;
  data.add_url(url_of(temp_path("old")).get());
  // Well-formed XML with another root is accepted: the call succeeds, the tag 5 is taken and the
  // old URL goes. The item inside is not read, because it is not under "urls".
  ASSERT_TRUE(set_private(data, tag_bytes(5) + "<other><item class=\"IQxFileSystemDCUrl\"/></other>"));
  EXPECT_EQ(data.get_urls().count(), 0u);
  EXPECT_EQ(data.get_source_tag(), 5);
}

TEST_F(UrlDataObject, UnreadablePrivateDataIsRefused) {
  FSDCUrlDataObject good;
  good.add_url(url_of(temp_path("kept")).get());
  const std::string good_xml = private_bytes(good).substr(4);
  // Cuts off the 6 characters of "<urls>" and the 7 of "</urls>", leaving a valid item that the
  // last row puts before a bad one.
  const std::string first_item = good_xml.substr(6, good_xml.size() - 6 - 7);  // inside <urls>...</urls>
  FSDCUrlDataObject memory;
  memory.add_url(url_of("memory://m").get());
  const std::string memory_bytes = private_bytes(memory);
  // A memory URL can be written but not read back, so its bytes are well formed and still have to
  // be refused.
  EXPECT_NE(memory_bytes.find("class=\"QxSpecialFsUrl\""), std::string::npos) << memory_bytes;
  const struct {
    const char* what;
    std::string bytes;
    // Tells how far the reading got. 1 in the early rows means the data was refused before the
    // list was touched, so "before" is still there; 0 means the list had been emptied when the
    // item was refused.
    uint32_t urls_after;
  } rows[] = {
      {"nothing", std::string(), 1},
      {"shorter than the tag", std::string("\x01\x02\x03", 3), 1},
      {"the tag alone", tag_bytes(1), 1},
      {"XML that does not parse", tag_bytes(1) + "<urls><item", 1},
      {"a class that is no URL", tag_bytes(1) + "<urls><item class=\"wxFrame\"/></urls>", 0},
      {"a configuration collection", tag_bytes(1) + "<urls><item class=\"QxConfig\"/></urls>", 0},
      {"another serialisable class", tag_bytes(1) + "<urls><item class=\"ForeignSerializable\"/></urls>", 0},
      {"a configuration class", tag_bytes(1) + "<urls><item class=\"IQxDCFileSystemItem::MetadataScripter\"/></urls>",
       0},
      {"a module", tag_bytes(1) + "<urls><item class=\"wxFSDCUrlDataObjectModule\"/></urls>", 0},
      {"an unknown class", tag_bytes(1) + "<urls><item class=\"NoSuchUrl\"/></urls>", 0},
      {"an item without class", tag_bytes(1) + "<urls><item/></urls>", 0},
      {"a memory URL, which cannot be read back", memory_bytes, 0},
      // The first error ends the reading; the URLs before it stay.
      {"a good item, then a bad one", tag_bytes(1) + "<urls>" + first_item + "<item class=\"wxTimer\"/></urls>", 1},
  };
  for (const auto& row : rows) {
    // A new object with one URL for each row, so that no row sees what another left behind.
    FSDCUrlDataObject data;
    data.add_url(url_of(temp_path("before")).get());
    EXPECT_FALSE(set_private(data, row.bytes)) << row.what;
    EXPECT_EQ(data.get_urls().count(), row.urls_after) << row.what;
  }
  // The class is checked before anything is made.
  EXPECT_EQ(g_foreign_made, 0);
}

TEST_F(UrlDataObject, FileNamesFromOtherProgramsBecomeLocalUrlsWithTagMinusOne) {
  FSDCUrlDataObject data;
  data.add_url(url_of(temp_path("earlier")).get());
  // File names carry no tag, so the 42 must give way to -1 and not linger from earlier use.
  data.set_source_tag(42);
  // No zero byte at the end: the list is read within its size.
  const std::string list = "file://" + temp_path("a%20b") + "\r\nfile://" + temp_path("c") + "\r\n";
  ASSERT_TRUE(data.SetData(wxDataFormat(wxDF_FILENAME), list.size(), list.data()));
  EXPECT_EQ(data.get_source_tag(), -1);
  // The names arrive as URIs, so "a%20b" must be decoded to "a b". The "earlier" URL is gone.
  EXPECT_EQ(paths_of(data.get_urls()), (std::vector<std::string>{temp_path("a b"), temp_path("c")}));
  for (const QxUrlPtr& url : data.get_urls()) EXPECT_NE(dynamic_cast<IQxFileSystemDCUrl*>(url.get()), nullptr);
  // The names set replace the names the object had.
  const wxArrayString& names = data.file_names().GetFilenames();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(utf8(names[0]), temp_path("a b"));
}

TEST_F(UrlDataObject, ADroppedNameThatMakesNoUrlEndsTheReading) {
  // The plug-ins are released and RefusingPlugin is registered before SetUpTestSuite runs again,
  // which gives it its place ahead of the local one. Registered later, it might not be asked about
  // a name the local plug-in had already accepted.
  release_file_system_plugins();
  register_file_system_plugin([](QxApp*) -> IQxDCFileSystemPlugin* { return g_refusing = new RefusingPlugin; },
                              [] {
                                // The factory keeps the only pointer to the plug-in in g_refusing,
                                // so the release function deletes it there and clears it.
                                delete g_refusing;
                                g_refusing = nullptr;
                              });
  SetUpTestSuite();
  FSDCUrlDataObject data;
  const std::string list = "file://" + temp_path("x") + "\r\nfile://" + temp_path("refused") + "\r\nfile://" +
                           temp_path("y") + "\r\n";
  // "x" becomes a URL, "refused" throws, and "y" is never reached. The call reports failure but
  // keeps what was read before the error.
  EXPECT_FALSE(data.SetData(wxDataFormat(wxDF_FILENAME), list.size(), list.data()));
  EXPECT_EQ(paths_of(data.get_urls()), std::vector<std::string>{temp_path("x")});
  // Nothing thrown leaves the data object: the toolkit calls it from C.
  const std::string short_of_memory = "file://" + temp_path("x") + "\r\nfile://" + temp_path("nomemory") + "\r\n";
  // Here the exception is std::bad_alloc, not QelError, so a handler for the library's errors
  // alone would let it through.
  EXPECT_FALSE(data.SetData(wxDataFormat(wxDF_FILENAME), short_of_memory.size(), short_of_memory.data()));
  // One "x", not two: the second reading emptied the list left by the first.
  EXPECT_EQ(paths_of(data.get_urls()), std::vector<std::string>{temp_path("x")});
  // Removes RefusingPlugin so that later tests run with the usual plug-ins. The checks above are
  // EXPECT and not ASSERT, so this is reached even when one of them fails.
  release_file_system_plugins();
  SetUpTestSuite();
}

namespace {
class RecordingTarget : public FSDCUrlDropTarget {
 public:
  bool answer = true;
  std::vector<std::string> paths;
  int32_t tag = 0;
  int calls = 0;
  // Copies the paths and the tag out for the test to look at; the answer it returns decides what
  // OnData reports.
  bool on_drop_urls(wxCoord, wxCoord, CQELList<QxUrlPtr>& urls, int32_t source_tag) override {
    ++calls;
    paths = paths_of(urls);
    tag = source_tag;
    return answer;
  }
  // The drop's data as the toolkit would hand it over.
  bool GetData() override { return url_data()->SetData(format, bytes.size(), bytes.data()); }
  // Format and bytes must be set before OnData is called, because the GetData above reads them
  // during the drop.
  wxDataFormat format;
  std::string bytes;
};
}  // namespace

TEST_F(UrlDataObject, DropTargetHandsTheUrlsAndTagToTheWindow) {
  RecordingTarget target;
  ASSERT_NE(target.url_data(), nullptr);
  FSDCUrlDataObject source;
  source.add_url(url_of(temp_path("dropped")).get());
  source.set_source_tag(3);
  target.format = fsdc_url_data_format();
  target.bytes = private_bytes(source);
  // OnData fetches the data through GetData, calls on_drop_urls and, as that returns true, gives
  // back the proposed wxDragCopy.
  EXPECT_EQ(target.OnData(1, 2, wxDragCopy), wxDragCopy);
  EXPECT_EQ(target.paths, std::vector<std::string>{temp_path("dropped")});
  EXPECT_EQ(target.tag, 3);
  target.answer = false;
  // A handler that declines turns even a move into wxDragNone, so the source is not told that its
  // files were moved.
  EXPECT_EQ(target.OnData(1, 2, wxDragMove), wxDragNone);
  // Unreadable data reaches no handler.
  target.bytes = tag_bytes(3);
  target.calls = 0;
  EXPECT_EQ(target.OnData(1, 2, wxDragCopy), wxDragNone);
  EXPECT_EQ(target.calls, 0);
}

// --- the clipboard as other programs see it ------------------------------------------------------

namespace {

class UrlClipboard : public WithPlugins {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running, but TearDown is still called.
    if (!program_exists("xclip")) GTEST_SKIP() << "xclip is missing: scripts/install-deps installs it";
  }
  void TearDown() override {
    // Clearing frees the data object the clipboard owns and keeps one test's URLs from showing up
    // in the next. It is done only if the clipboard could be opened.
    if (wxTheClipboard->Open()) {
      wxTheClipboard->Clear();
      wxTheClipboard->Close();
    }
  }
  // xclip -o of the clipboard in the target, answered from our event loop.
  static ChildRun read_with_xclip(const std::string& target) {
    Child child({"xclip", "-o", "-selection", "clipboard", "-t", target}, std::string());
    // EXPECT is needed here: an ASSERT returns without a value, which a function that returns a
    // ChildRun does not allow.
    EXPECT_TRUE(child.started());
    return child.finish(10000);
  }
};

std::vector<std::string> lines_of(std::string text) {
  while (!text.empty() && text.back() == '\0') text.pop_back();
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    // Text after the last separator still counts as a line, while a closing separator adds no
    // empty one: "a\r\nb\r\n" and "a\r\nb" both give "a" and "b".
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    // For a last line without a separator this goes past the end of the text, which is what ends
    // the loop.
    start = end + 2;
  }
  return lines;
}

}  // namespace

TEST_F(UrlClipboard, OtherProgramsReadFileUrisAndThePrivateBytes) {
  // Made with new because the clipboard takes ownership in SetData; the test must not delete it.
  auto* data = new FSDCUrlDataObject;
  data->add_url(url_of(temp_path("a b.txt")).get());
  data->add_url(url_of(temp_path("c")).get());
  data->set_source_tag(9);
  data->set_text("two files");
  // Computed while the test still owns the object, before it is handed to the clipboard.
  const std::string expected_private = private_bytes(*data);
  ASSERT_TRUE(wxTheClipboard->Open());
  ASSERT_TRUE(wxTheClipboard->SetData(data));
  wxTheClipboard->Close();

  const ChildRun uris = read_with_xclip("text/uri-list");
  ASSERT_TRUE(uris.exited) << "xclip did not end: " << uris.err;
  EXPECT_EQ(uris.status, 0) << uris.err;
  // Outside the program the names are URIs, so the space in "a b.txt" appears as %20.
  EXPECT_EQ(lines_of(uris.out),
            (std::vector<std::string>{"file://" + temp_path("a%20b.txt"), "file://" + temp_path("c")}));

  const ChildRun own = read_with_xclip("application/x-quenmoor-url");
  ASSERT_TRUE(own.exited) << "xclip did not end: " << own.err;
  EXPECT_EQ(own.status, 0) << own.err;
  // The bytes must match exactly, tag included, with nothing added or cut at the zero bytes.
  EXPECT_EQ(own.out, expected_private);

  const ChildRun text = read_with_xclip("UTF8_STRING");
  ASSERT_TRUE(text.exited) << "xclip did not end: " << text.err;
  EXPECT_EQ(text.out, "two files");

  // TARGETS asks the clipboard's owner for the list of formats it offers.
  const ChildRun targets = read_with_xclip("TARGETS");
  ASSERT_TRUE(targets.exited) << "xclip did not end: " << targets.err;
  for (const char* target : {"application/x-quenmoor-url", "UTF8_STRING", "text/uri-list"})
    EXPECT_NE(targets.out.find(target), std::string::npos) << target << " not in " << targets.out;
}

TEST_F(UrlClipboard, TextPutThereByAnotherProgramIsNotTaken) {
  // The text looks just like a file URI but is offered as UTF8_STRING only, so taking it would
  // mean the object had accepted plain text. With -quiet xclip stays in the foreground and prints
  // its progress, which the wait below relies on.
  Child xclip({"xclip", "-i", "-selection", "clipboard", "-t", "UTF8_STRING", "-loops", "1", "-quiet"},
              "file://" + temp_path("t"));
  ASSERT_TRUE(xclip.started());
  ASSERT_TRUE(xclip.wait_for_text("Waiting", 10000)) << "xclip did not take the clipboard";
  FSDCUrlDataObject data;
  data.add_url(url_of(temp_path("mine")).get());
  data.set_source_tag(4);
  ASSERT_TRUE(wxTheClipboard->Open());
  // The formats accepted for writing do not include text, so none fits and the read fails.
  const bool read = wxTheClipboard->GetData(data);
  wxTheClipboard->Close();
  EXPECT_FALSE(read);
  EXPECT_EQ(data.get_source_tag(), 4);
  // A failed read must leave the object as it was, with its own URL and the tag 4.
  EXPECT_EQ(paths_of(data.get_urls()), std::vector<std::string>{temp_path("mine")});
  (void)xclip.finish(100);
}

TEST_F(UrlClipboard, FilesPutThereByAnotherProgramGiveLocalUrls) {
  const std::string list = "file://" + temp_path("x%20y") + "\r\nfile://" + temp_path("z") + "\r\n";
  Child xclip({"xclip", "-i", "-selection", "clipboard", "-t", "text/uri-list", "-loops", "1", "-quiet"}, list);
  ASSERT_TRUE(xclip.started());
  // xclip says so once it owns the clipboard.
  ASSERT_TRUE(xclip.wait_for_text("Waiting", 10000)) << "xclip did not take the clipboard";
  FSDCUrlDataObject data;
  // Any tag other than -1 will do here; it shows that the read below really resets it.
  data.set_source_tag(4);
  ASSERT_TRUE(wxTheClipboard->Open());
  // xclip offers no private format, so the object falls back on the file names.
  const bool read = wxTheClipboard->GetData(data);
  wxTheClipboard->Close();
  ASSERT_TRUE(read);
  EXPECT_EQ(data.get_source_tag(), -1);
  EXPECT_EQ(paths_of(data.get_urls()), (std::vector<std::string>{temp_path("x y"), temp_path("z")}));
  for (const QxUrlPtr& url : data.get_urls()) EXPECT_NE(dynamic_cast<IQxFileSystemDCUrl*>(url.get()), nullptr);
  // With -loops 1 xclip ends by itself once its request has been served, so it should exit without
  // being stopped.
  const ChildRun run = xclip.finish(10000);
  EXPECT_TRUE(run.exited);
}
