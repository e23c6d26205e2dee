#pragma once
// The dialogs' field validators: ChoiceValidator insists that a choice has
// a selection, TextValidator adds a trimmed-length check and, with the
// exclude-list filter (0x200), the characters a file name may not hold to
// the toolkit's text validator. A failure shows its message in the
// program's message box (caption "Validation conflict", OK and the
// exclamation icon) naming the field by its window name; the checks are
// app/app_field_checks.h's.
#include <wx/valgen.h>
#include <wx/valtext.h>

class ChoiceValidator : public wxGenericValidator {
 public:
  ChoiceValidator() : wxGenericValidator(static_cast<int*>(nullptr)) {}
  ChoiceValidator(int* selection, bool required) : wxGenericValidator(selection), m_required(required) {}
  ChoiceValidator(const ChoiceValidator& other) : wxGenericValidator(other), m_required(other.m_required) {}

  wxObject* Clone() const override { return new ChoiceValidator(*this); }
  bool Validate(wxWindow* parent) override;

 private:
  bool m_required = false;
  wxDECLARE_DYNAMIC_CLASS(ChoiceValidator);
};

class TextValidator : public wxTextValidator {
 public:
  TextValidator() : TextValidator(0, nullptr, 0xFFFFFFFFu, 0xFFFFFFFFu) {}
  TextValidator(long style, wxString* value, uint32_t minimum, uint32_t maximum);
  TextValidator(const TextValidator& other)
      : wxTextValidator(other), m_minimum(other.m_minimum), m_maximum(other.m_maximum) {}

  wxObject* Clone() const override { return new TextValidator(*this); }
  bool Validate(wxWindow* parent) override;

 private:
  uint32_t m_minimum;
  uint32_t m_maximum;
  wxDECLARE_DYNAMIC_CLASS(TextValidator);
};
