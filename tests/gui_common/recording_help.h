#pragma once
// A help controller that notes the sections asked for instead of opening
// the help book: a test installs it on the application's services when
// they have none.
#include <vector>

#include "app/app_help.h"

namespace gui_test {

class RecordingHelp final : public IQxHelpController {
 public:
  explicit RecordingHelp(std::vector<int>& asked) : m_asked(asked) {}
  bool DisplaySection(int section) override {
    m_asked.push_back(section);
    return true;
  }
  bool DisplaySection(const wxString&) override { return false; }

 private:
  std::vector<int>& m_asked;
};

}  // namespace gui_test
