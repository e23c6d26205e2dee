#pragma once
// What the widget tests share: a memory bitmap to draw in with the tests'
// font, and UTF-8 of texts.
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/font.h>

#include <memory>
#include <string>
#include <vector>

#include "app/app_application_services.h"
#include "app/app_help.h"

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error.h"

namespace widgets_test {

// A white bitmap with a memory context over it, black text, the tests' font.
struct Canvas {
  Canvas(int width, int height) : bitmap(width, height, 24), dc(bitmap) {
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    dc.SetFont(wxFont(wxFontInfo(10).Family(wxFONTFAMILY_SWISS).FaceName("DejaVu Sans")));
    dc.SetTextForeground(*wxBLACK);
  }
  wxImage image() {
    dc.SelectObject(wxNullBitmap);
    wxImage result = bitmap.ConvertToImage();
    dc.SelectObject(bitmap);
    return result;
  }
  wxBitmap bitmap;
  wxMemoryDC dc;
};

inline std::string utf8(const wxString& text) { return text.utf8_string(); }
inline QelDescStr desc(const char* utf8_text) { return QelDescStr(wxString::FromUTF8(utf8_text), QelEncoding::utf16); }

// The code and message of what the call throws; code 0 when nothing.
struct Thrown {
  int32_t code = 0;
  std::string text;
};
template <class Call>
Thrown thrown_by(Call&& call) {
  try {
    call();
  } catch (const QelError& error) {
    const QelSavedError saved(error);
    return {saved.code(), saved.get_message().to_wx_string().utf8_string()};
  }
  return {};
}

// The application's help controller while it lives: records "#<section>"
// or the topic of what it is asked to show.
class RecordedHelp {
 public:
  RecordedHelp() {
    if (auto* services = QxBivaneAppServices::get_instance())
      services->set_help_controller(std::make_unique<Controller>(&shown));
  }
  ~RecordedHelp() {
    if (auto* services = QxBivaneAppServices::get_instance()) services->set_help_controller(nullptr);
  }
  RecordedHelp(const RecordedHelp&) = delete;
  RecordedHelp& operator=(const RecordedHelp&) = delete;
  std::vector<std::string> shown;

 private:
  class Controller final : public IQxHelpController {
   public:
    explicit Controller(std::vector<std::string>* shown) : m_shown(shown) {}
    bool DisplaySection(int section) override {
      m_shown->push_back("#" + std::to_string(section));
      return true;
    }
    bool DisplaySection(const wxString& section) override {
      m_shown->push_back(section.utf8_string());
      return true;
    }

   private:
    std::vector<std::string>* m_shown;
  };
};

}  // namespace widgets_test
