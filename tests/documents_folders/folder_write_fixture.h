#pragma once
// Folder documents with an output: merges of a kind over temporary trees,
// loaded and listed to the end, and a small three-way tree.
#include "folders_document_fixture.h"

namespace folders_test {

struct FolderWrite : ContentComparisons {
  // A merge of the kind with an output folder (not made), loaded and
  // listed to the end.
  QelSmartPtr<Doc> open_merge(int32_t kind, const std::string& left, const std::string& right,
                              const std::string& ancestor, const std::string& out, QxApp* with = nullptr) {
    return open_merge_onto(kind, left, right, ancestor, fsp_test::url_of(path(out)).get(), with);
  }
  // The same with the output at a URL of any file system.
  QelSmartPtr<Doc> open_merge_onto(int32_t kind, const std::string& left, const std::string& right,
                                   const std::string& ancestor, IQxDCVFSUrl* out, QxApp* with = nullptr) {
    QxBivaneDocumentSOptions document_options(kind);
    document_options.source(0).set_url(fsp_test::url_of(path(left)).get());
    document_options.source(1).set_url(fsp_test::url_of(path(right)).get());
    if (!ancestor.empty()) document_options.source(2).set_url(fsp_test::url_of(path(ancestor)).get());
    document_options.source(3).set_url(out);
    document_options.source(3).output = true;
    QelSmartPtr<Doc> document(dynamic_cast<Doc*>(qx_folders_document_type().create_document()));
    EXPECT_EQ(document
                  ->initialise(with ? with : &comparing, document_options, nullptr, options.get(),
                               QxBivaneDocumentSActivity(), 0, 0, &ui)
                  .code(),
              QEL_OK);
    EXPECT_EQ(document->load_and_compare(&ui).code(), QEL_OK);
    EXPECT_EQ(document->list_subtree(nullptr, &ui), QEL_OK);
    EXPECT_EQ(document->wait_until_idle(&ui).code(), QEL_OK);
    return document;
  }
  // A three-way tree: a changed on the left, b added on the right, c
  // removed on the left, sub/d unchanged.
  void three_way_tree() {
    for (const char* side : {"anc", "left", "right"}) {
      file(std::string(side) + "/a", "old\n");
      file(std::string(side) + "/sub/d", "same\n");
    }
    file("left/a", "new and longer\n");
    file("right/b", "added\n");
    file("anc/c", "gone\n");
    file("right/c", "gone\n");
    ASSERT_EQ(std::system(("find " + shell_quoted(base) +
                           " -exec touch -d '2024-01-01 10:00' {} + && touch -d "
                           "'2024-02-01 10:00' " +
                           shell_quoted(path("left/a")) + " " + shell_quoted(path("right/b")))
                              .c_str()),
              0);
  }
  // The three-way tree and m changed on both sides, in a merge with an
  // output, m resolved by a merge by hand (these item documents only test
  // equality) and left marked.
  QelSmartPtr<Doc> open_with_merged_item() {
    three_way_tree();
    file("anc/m", "old\n");
    file("left/m", "left\n");
    file("right/m", "right\n");
    QelSmartPtr<Doc> document = open_merge(6, "left", "right", "anc", "out");
    if (!document) return document;
    SQxBivaneRulesSet merge;
    merge.slot(0) = SFolderMergeRule{SQxBivaneRulesSet::kMerge, 5};
    document->find_item(QEL_STR(u"m"))->item.marked = true;
    QelSmartPtr<Doc::ItemIterator> marked = document->make_scope_iterator(1);
    EXPECT_EQ(document->apply_rules_to_items(*marked, merge, false, true, true, false, &ui).code(), QEL_OK);
    return document;
  }
};

}  // namespace folders_test
