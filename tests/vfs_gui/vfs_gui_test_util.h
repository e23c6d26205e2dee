#pragma once
// Helpers of the vfs GUI tests: the local and memory plug-ins registered for
// a suite, URLs made from texts, UTF-8 of paths, a child program run while
// the test answers the display's requests from its own event loop.
#include <gtest/gtest.h>
#include <wx/app.h>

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

// Lets the toolkit handle what is pending, once.
inline void pump_events() {
  if (wxTheApp) wxTheApp->Yield(true);
}

// A program run as a child with its standard input written and closed, its
// output and errors collected while the test pumps its own events (the
// child may be waiting for this process to answer the display).
struct ChildRun {
  bool started = false;
  bool exited = false;   // false: killed at the time limit
  int status = -1;       // the exit status when exited
  std::string out;
  std::string err;
};

class Child {
 public:
  // Starts argv[0] (looked up in PATH); started() false when it cannot.
  Child(const std::vector<std::string>& argv, const std::string& input);
  ~Child();
  bool started() const { return m_pid > 0; }
  // Pumps events and reads output until the child's errors or output
  // contain the text or the time runs out; true when seen.
  bool wait_for_text(const std::string& needle, int timeout_ms);
  // Pumps events until the child ends or the time runs out (then kills it).
  ChildRun finish(int timeout_ms);

 private:
  void read_available();
  int m_pid = -1;
  int m_out = -1;
  int m_err = -1;
  ChildRun m_run;
};

// True when the program is found in PATH.
bool program_exists(const std::string& name);

}  // namespace vfs_gui_test
