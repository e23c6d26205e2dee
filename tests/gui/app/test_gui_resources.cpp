// The resource archive built beside the programs: a resource of each of its
// five XRC files loads; a copy without the third file stops there, leaves
// the flag false and loads nothing after it.
#include <gtest/gtest.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/wfstream.h>
#include <wx/xrc/xmlres.h>
#include <wx/zipstrm.h>

#include <memory>

#include "foundation/core/qel_error_codes.h"
#include "gui/app/gui_resources.h"
#include "gui_common/gui_test.h"

using gui_test::GuiTest;

class Resources : public GuiTest {};

TEST_F(Resources, EachOfTheFiveFilesLoads) {
  wxXmlResource xrc;
  bool loaded = false;
  const QelError result = qx_load_xrc_resources(BIVANE_PROGRAM_DIR "/ui.zip#zip:", loaded, &xrc);
  ASSERT_EQ(result.code(), QEL_OK) << QelSavedError(result).get_message().to_wx_string().utf8_string();
  EXPECT_TRUE(loaded);
  EXPECT_TRUE(xrc.GetFlags() & wxXRC_NO_RELOADING);
  EXPECT_TRUE(xrc.LoadBitmap("copy-16").IsOk());
  for (const char* panel : {"ID_EMPTY_PANEL", "ID_COMMON_EMPTY_PANEL", "ID_FTP_EMPTY_PANEL"}) {
    std::unique_ptr<wxPanel> made(xrc.LoadPanel(frame(), panel));
    EXPECT_NE(made, nullptr) << panel;
  }
  std::unique_ptr<wxMenu> menu(xrc.LoadMenu("ID_LOG_MENU"));
  ASSERT_NE(menu, nullptr);
  EXPECT_NE(menu->FindItem(XRCID("ID_WARNINGSNERRORS")), nullptr);
  // Loaded once: a second call does nothing.
  EXPECT_EQ(qx_load_xrc_resources("/nonexistent#zip:", loaded, &xrc).code(), QEL_OK);
}

TEST_F(Resources, AMissingFileStopsTheLoading) {
  const std::string copy = gui_test::output_folder() + "/ui-without-third.zip";
  {
    wxFFileInputStream in(BIVANE_PROGRAM_DIR "/ui.zip");
    wxZipInputStream zip(in);
    wxFFileOutputStream out(wxString::FromUTF8(copy));
    wxZipOutputStream written(out);
    std::unique_ptr<wxZipEntry> entry;
    while (entry.reset(zip.GetNextEntry()), entry) {
      if (entry->GetName() != "vqscc_common.xrc") {
        ASSERT_TRUE(written.CopyEntry(entry.release(), zip));
      }
    }
    ASSERT_TRUE(written.Close());
  }
  wxXmlResource xrc;
  bool loaded = false;
  const QelError result = qx_load_xrc_resources(wxString::FromUTF8(copy) + "#zip:", loaded, &xrc);
  EXPECT_EQ(result.code(), QEL_ERR_NOT_FOUND);
  EXPECT_TRUE(QelSavedError(result).get_message().to_wx_string().EndsWith("#zip:vqscc_common.xrc"));
  EXPECT_FALSE(loaded);
  EXPECT_TRUE(xrc.LoadBitmap("copy-16").IsOk());  // the first file loaded
  wxLogNull quiet;
  std::unique_ptr<wxPanel> after(xrc.LoadPanel(frame(), "ID_FTP_EMPTY_PANEL"));
  EXPECT_EQ(after, nullptr);  // the fourth never did
  // A damaged archive loads nothing.
  bool damaged_loaded = false;
  wxXmlResource other;
  EXPECT_EQ(qx_load_xrc_resources(BIVANE_SOURCE_DIR "/README.md#zip:", damaged_loaded, &other).code(),
            QEL_ERR_MALFORMED);
  EXPECT_FALSE(damaged_loaded);
}
