#pragma once
// What the console interface and the application show: the toolkit's
// message output, taken while the capture lives.
#include <string>

#include <wx/msgout.h>
#include <wx/string.h>

class CapturedOutput final : public wxMessageOutput {
 public:
  CapturedOutput() : m_previous(wxMessageOutput::Set(this)) {}
  ~CapturedOutput() override { wxMessageOutput::Set(m_previous); }
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;
  std::string text;

 protected:
  void Output(const wxString& str) override { text += std::string(str.utf8_str()); }

 private:
  wxMessageOutput* m_previous;
};
