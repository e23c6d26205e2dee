// The headless context's clipboard: refused, and a data object it is given
// to own goes on every path. Here, beside the GUI's data objects: a data
// object is the GUI toolkit's, which the headless document tests do not
// link.
#include <gtest/gtest.h>

#include <wx/dataobj.h>

#include "foundation/core/qel_error_codes.h"
#include "tools/headless_app.h"

namespace {

class CountedText final : public wxTextDataObject {
 public:
  explicit CountedText(int& alive) : wxTextDataObject("text"), m_alive(alive) { ++m_alive; }
  ~CountedText() override { --m_alive; }

 private:
  int& m_alive;
};

TEST(HeadlessClipboard, RefusesAndReleasesWhatItOwns) {
  QxHeadlessApp app;
  int alive = 0;
  const QelError owned = app.put_data_on_clipboard(new CountedText(alive), true);
  EXPECT_EQ(owned.code(), QEL_ERR_FAILED);
  EXPECT_EQ(alive, 0) << "an owned data object is deleted also when refused";

  CountedText kept(alive);
  EXPECT_EQ(app.put_data_on_clipboard(&kept, false).code(), QEL_ERR_FAILED);
  EXPECT_EQ(alive, 1) << "the caller's own object stays";

  EXPECT_EQ(app.put_data_on_clipboard(nullptr, true).code(), QEL_ERR_FAILED);
}

}  // namespace
