// Folder comparisons seen by scripts: the "FolderDocument" global, its
// nested constructors and the classes it registers.
#include <string>

#include <gtest/gtest.h>

#include "app_script_test.h"

namespace {

using namespace app_script_test;

class FolderDocumentScript : public AppScriptTest {};

TEST_F(FolderDocumentScript, GlobalAndNestedRows) {
  struct Case {
    const char* script;
    const char* outcome;
  };
  const Case cases[] = {
      {"FolderDocument()", "throws Error: Function not implemented"},
      {"new FolderDocument()", "throws Error: Function not implemented"},
      {"FolderDocument.length + ',' + FolderDocument.MergeRulesSet.length", "1,1"},
      {"FolderDocument.MergeRulesSet('copy:left').always", "copy:left"},
      {"new FolderDocument.MergeRulesSet('keep').absent", "none"},
      // The view's rows come with the folder viewer; the class is only
      // reached through a view.
      {"typeof FolderDocument.View", "function"},
      {"FolderDocument.View()", "throws TypeError: this constructor is not intended to be called directly"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.script), c.outcome) << c.script;
}

}  // namespace
