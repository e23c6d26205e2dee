/*
 * Builds real folder trees under a unique temporary directory, runs folder documents over them and
 * turns the resulting item tree into lines that can be compared with the output of diff. A test
 * first writes files and folders by relative path, then opens a document, which initialises,
 * loads, lists and waits before it is returned, so the tree can be read at once. The derived
 * fixture does the same with another application object that shares the same options. The
 * directory and its contents go with the fixture.
 */
#pragma once
// The folder document tests' fixture: temporary trees, documents of a kind
// over them loaded and listed to the end, diff -rq's lines of a pair of
// sides; and the application whose item documents are equality tests run
// on a small pool, counted while alive.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/command_output.h"
#include "documents/doc_comparison_statistics.h"
#include "documents/eqtest/doc_eqtest_type.h"
#include "documents/folders/doc_folders_document.h"
#include "documents/folders/doc_folders_type.h"
#include "foundation/concurrency/qel_thread_pool.h"
#include "foundation/io/qel_byte_stream.h"
#include "foundation/io/qel_user_interface.h"
#include "folders_comparing_app.h"
#include "fsp_test_tree.h"
#include "options/sets/options_all_documents.h"
#include "tools/headless_app.h"

namespace folders_test {

using Doc = QxBivaneFoldersDocument;
using Stats = QxComparisonStatistics;

// The copy into std::string is made while the temporary buffer of utf8_str() is still alive.
inline std::string utf8(const QelDescStr& text) { return std::string(text.to_wx_string().utf8_str()); }

// The bytes of a memory stream.
inline std::string bytes_of(QelByteStream& memory) {
  // Flushing comes first, so that the length and the read below cover bytes still held in the
  // buffer.
  memory.flush_buffer(false);
  uint64_t length = 0;
  EXPECT_TRUE(memory.get_length(&length));
  std::string bytes(static_cast<size_t>(length), '\0');
  uint64_t got = 0;
  // An empty stream is not read at all and gives an empty string.
  if (length) {
    EXPECT_TRUE(memory.read_at(0, bytes.data(), length, &got));
  }
  return bytes;
}

struct FoldersDocument : ::testing::Test {
  FoldersDocument() {
    std::string pattern = ::testing::TempDir();
    while (pattern.size() > 1 && pattern.back() == '/') pattern.pop_back();
    // mkdtemp replaces the X's in place, so the same string then holds the name of the created
    // directory.
    pattern += "/folderdoc_XXXXXX";
    if (::mkdtemp(pattern.data())) base = pattern;
    options = new SQxBivaneAllDocumentsOptions;
    app.all_documents_options = options.get();
    ui.set_logging_enabled(false);
  }
  ~FoldersDocument() override {
    // With an error_code, remove_all reports a failed removal there instead of throwing
    // filesystem_error out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(base, ignored);
  }
  std::string path(const std::string& relative) const { return base + "/" + relative; }
  void file(const std::string& relative, const std::string& bytes = "x") const {
    std::filesystem::create_directories(std::filesystem::path(path(relative)).parent_path());
    // The temporary stream closes at the end of the statement, so the bytes are on file when the
    // method returns. Binary mode keeps line ends as given, and an existing file is replaced.
    std::ofstream(path(relative), std::ios::binary) << bytes;
  }
  void folder(const std::string& relative) const { std::filesystem::create_directories(path(relative)); }
  void touch(const std::string& relative, const std::string& date) const {
    // A failed assertion leaves only this helper. The calling test goes on, marked as failed.
    ASSERT_EQ(std::system(("touch -d '" + date + "' " + shell_quoted(path(relative))).c_str()), 0);
  }

  // A document of the kind over the folders (empty: no source), loaded and
  // listed to the end.
  QelSmartPtr<Doc> open(int32_t kind, const std::string& left, const std::string& right,
                        const std::string& ancestor = "", QelSavedError* loaded = nullptr) {
    QxBivaneDocumentSOptions document_options(kind);
    // The index is the source slot: 0 left, 1 right, 2 ancestor. With the default ancestor only
    // slots 0 and 1 get a URL.
    const std::string* paths[3] = {&left, &right, &ancestor};
    for (int32_t slot = 0; slot < 3; ++slot)
      if (!paths[slot]->empty()) document_options.source(slot).set_url(fsp_test::url_of(path(*paths[slot])).get());
    auto* typed = dynamic_cast<Doc*>(qx_folders_document_type().create_document());
    EXPECT_NE(typed, nullptr);
    QelSmartPtr<Doc> document(typed);
    if (!document) return document;
    EXPECT_EQ(document->initialise(&app, document_options, nullptr, options.get(), QxBivaneDocumentSActivity(), 0, 0, &ui)
                  .code(),
              QEL_OK);
    const QelSavedError result = document->load_and_compare(&ui);
    // A caller that passes loaded gets the result unchecked and can expect a load to fail. Without
    // it anything but QEL_OK fails the test with the message shown.
    if (loaded) *loaded = result;
    else EXPECT_EQ(result.code(), QEL_OK) << utf8(result.get_message());
    // These two steps also run after a failed load, and they must still give QEL_OK then.
    EXPECT_EQ(document->list_subtree(nullptr, &ui), QEL_OK);
    EXPECT_EQ(document->wait_until_idle(&ui).code(), QEL_OK);
    return document;
  }

  // Lines in diff -rq's words for the pair of sides a and b of the item
  // tree: one-sided items where both parents are folders, files against
  // folders.
  static void describe(const QxFolderItemNode* node, int32_t a, int32_t b, const std::string& dir_a,
                       const std::string& dir_b, std::set<std::string>& lines) {
    for (auto it = node->begin_children(); it != node->end_children(); ++it) {
      const QxFolderItemNode* child = QxFolderItemNode::of(*it);
      const SFolderItemIdentities& ids = child->item.identities;
      const std::string name = utf8(child->item.path.get_name(true));
      // With a third side in the document, an item can be missing from both compared sides. It
      // gives no line, and its children are not visited.
      if (!ids.present[a] && !ids.present[b]) continue;
      // A one-sided folder gives a single line and is not entered, just as diff names only the
      // folder itself.
      if (!ids.present[b]) {
        lines.insert("Only in " + dir_a + ": " + name);
      } else if (!ids.present[a]) {
        lines.insert("Only in " + dir_b + ": " + name);
      } else if (ids.is_folder[a] != ids.is_folder[b]) {
        // For a folder n on side a and a file n on side b this reads "File A/n is a directory
        // while file B/n is a regular file".
        lines.insert("File " + dir_a + "/" + name + " is a " + (ids.is_folder[a] ? "directory" : "regular file") +
                     " while file " + dir_b + "/" + name + " is a " + (ids.is_folder[b] ? "directory" : "regular file"));
      } else if (ids.is_folder[a]) {
        // Only a pair of folders is entered. A pair of files gives no line, which matches diff_rq
        // dropping the "Files " lines.
        describe(child, a, b, dir_a + "/" + name, dir_b + "/" + name, lines);
      }
    }
  }
  std::set<std::string> ours(const Doc& document, int32_t a, int32_t b, const std::string& dir_a,
                             const std::string& dir_b) const {
    std::set<std::string> lines;
    // The names go through path() because diff_rq hands diff the same full paths, which then
    // appear in its lines.
    describe(document.items().root(), a, b, path(dir_a), path(dir_b), lines);
    return lines;
  }
  std::set<std::string> diff_rq(const std::string& a, const std::string& b) const {
    std::istringstream output(command_output("diff -rq " + shell_quoted(path(a)) + " " + shell_quoted(path(b))));
    std::set<std::string> lines;
    for (std::string line; std::getline(output, line);)
      if (line.rfind("Files ", 0) != 0) lines.insert(line);  // content differences are not pairing's
    return lines;
  }

  // The tree object of an item of the document (held by the caller).
  static QxObjectPtr tree_object_of(const Doc& document, const char16_t* item_path) {
    const QxFolderItemNode* node = document.find_item(QelDescStr(item_path));
    EXPECT_NE(node, nullptr);
    // A missing item has already failed the test above. The null check only avoids reading through
    // it.
    QxObjectPtr object = node ? node->item.get_tree_object() : QxObjectPtr();
    EXPECT_NE(dynamic_cast<QxFolderDiffTreeObject*>(object.get()), nullptr);
    return object;
  }

  std::string base;
  // Declared before app, so it is destroyed after app, which was given the pointer to these
  // options.
  QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> options;
  QxHeadlessApp app;
  VqNoUserInterface ui;
};

struct ContentComparisons : FoldersDocument {
  // The base constructor has already run here, so options exists.
  ContentComparisons() { comparing.all_documents_options = options.get(); }
  // Takes two sides only, so slot 2 stays without a source, and each step has to succeed.
  QelSmartPtr<Doc> open_comparing(int32_t kind, const std::string& left, const std::string& right) {
    QxBivaneDocumentSOptions document_options(kind);
    document_options.source(0).set_url(fsp_test::url_of(path(left)).get());
    document_options.source(1).set_url(fsp_test::url_of(path(right)).get());
    QelSmartPtr<Doc> document(dynamic_cast<Doc*>(qx_folders_document_type().create_document()));
    EXPECT_EQ(
        document->initialise(&comparing, document_options, nullptr, options.get(), QxBivaneDocumentSActivity(), 0, 0, &ui)
            .code(),
        QEL_OK);
    EXPECT_EQ(document->load_and_compare(&ui).code(), QEL_OK);
    EXPECT_EQ(document->list_subtree(nullptr, &ui), QEL_OK);
    EXPECT_EQ(document->wait_until_idle(&ui).code(), QEL_OK);
    return document;
  }
  ComparingApp comparing;
};

}  // namespace folders_test
