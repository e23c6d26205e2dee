#pragma once
// Helpers of the vfs GUI tests: the local and memory plug-ins registered for
// a suite, URLs made from texts, UTF-8 of paths; child programs are the
// GUI tests' harness's (gui_common/gui_test.h).
#include <gtest/gtest.h>
#include <wx/app.h>

#include "gui_common/gui_test.h"

#include <string>
#include <vector>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_encoding.h"
#include "vfs/vfs_object_model.h"

namespace vfs_gui_test {

inline QelDescStr text(const std::string& s) { return QelDescStr(s.c_str(), -1, QelEncoding::utf8); }

inline std::string utf8(const QelDescStr& s) {
  const QelDescStr converted = s.get_converted(QelEncoding::utf8, 0);
  return std::string(reinterpret_cast<const char*>(converted.get_data()), converted.byte_length());
}

inline std::string utf8(const wxString& s) { return std::string(s.utf8_str()); }

// The local and memory plug-ins for the tests of a suite.
class WithPlugins : public ::testing::Test {
 public:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
};

// The URL of the text through the registry.
QxUrlPtr url_of(const std::string& s, uint32_t flags = 0);
std::string path_of(const IQxDCVFSUrl* url);

// The child runs and the event pump of the GUI tests' harness.
using gui_test::Child;
using gui_test::ChildRun;
using gui_test::program_exists;
using gui_test::pump_events;

}  // namespace vfs_gui_test
