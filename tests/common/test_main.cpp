// Test entry point shared by every test program: starts wxWidgets' base
// library first, since the error registry and the encoding cache live in wx
// modules that exist only between their OnInit and OnExit.
#include <gtest/gtest.h>
#include <wx/init.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  wxInitializer wx;
  if (!wx.IsOk()) return 2;
  return RUN_ALL_TESTS();
}
