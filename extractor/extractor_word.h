#pragma once
// Word binary documents as text ("doc"): the Word parser run over the input,
// with a content handler that writes the main text as UTF-8. Symbol and
// Wingdings characters become their Unicode characters, field instructions
// are dropped and field results kept, paragraph, line and cell ends are one
// line feed, a page or section break three and a column break two; tabs and
// other control characters are dropped. In every format other than text the
// output file is left empty.
#include <cstdint>

#include <wx/object.h>

#include "extractor/extractor.h"
#include "extractor/word/word_parser.h"
#include "foundation/core/qel_storage.h"

class MSOfficeDocExtractor final : public Extractor {
 public:
  class WordContentHandler final : public Qel::MSWord::ContentHandler {
   public:
    static constexpr uint32_t kNoSymbolSet = 0xFFFF;

    explicit WordContentHandler(QelTextStreamWriter* writer);
    // Text that cannot be converted throws QelError with the conversion's
    // code.
    void characters(const QelDescStr& text) override;
    void run_properties(const Qel::MSWord::Parser::SRunProperties& properties) override;
    // "Wingdings" and "Symbol" (exact names) read through their symbol sets.
    void font(uint32_t index, const Qel::MSWord::FFN& font) override;

    bool in_field_code() const { return m_in_field_code; }

   private:
    // The symbol set of a font, 0 when it reads as text.
    uint32_t symbol_set(uint16_t font) const;
    void write_symbol();

    QelTextStreamWriter* m_writer;  // not owned
    CombStorageS<uint32_t> m_font_encodings;
    Qel::MSWord::Parser::SRunProperties m_properties;  // its character part
    bool m_in_field_code = false;
  };

  // "doc".
  [[nodiscard]] bool can_handle(const CQELFileName& name) override;
  // The input opened and parsed first (its failure is the result, and no
  // output is made); "this is a complex file" is printed for a fast-saved
  // document, even when quiet; then the output.
  [[nodiscard]] int32_t extract(const CQELFileName& input, const CQELFileName& output, bool force,
                                EOutputFormat format) override;

 private:
  wxDECLARE_DYNAMIC_CLASS(MSOfficeDocExtractor);
};
