#pragma once
// Rich Text Format documents as text ("rtf"): the RTF reader run over the
// input, read as US-ASCII, with a content handler that writes the visible
// text as UTF-8 and a line end for table cells and manual line breaks
// (paragraph ends and tabs come from the reader as characters). In every
// format other than text the output file is left empty.
#include <cstdint>

#include <wx/object.h>

#include "extractor/extractor.h"
#include "extractor/rtf/rtf_reader.h"

class RichTextFormatExtractor final : public Extractor {
 public:
  // Writes the text it is given and a line end for "\cell" and "\line"; a
  // character-style group ("\*\cs") stays visible.
  class RTFContentHandler final : public Qel::RTF::SAR::ContentHandler {
   public:
    explicit RTFContentHandler(QelTextStreamWriter* writer) : m_writer(writer) {}
    void firstControlWord(const QelDescStr& name, bool no_parameter, int32_t parameter, bool& accept) override;
    void controlWord(const QelDescStr& name, bool no_parameter, int32_t parameter) override;
    void characters(const QelDescStr& text) override;

   private:
    QelTextStreamWriter* m_writer;  // not owned
  };

  // The source's RTF through the reader into the writer, as extract does in
  // text format.
  static void write_text(Qel::SAX::InputSource& source, QelTextStreamWriter& writer);

  // "rtf".
  [[nodiscard]] bool can_handle(const CQELFileName& name) override;
  // The input opened first (its open error is the result, and no output is
  // made), then the output; a read error of the input fails the extraction
  // and drops the output.
  [[nodiscard]] int32_t extract(const CQELFileName& input, const CQELFileName& output, bool force,
                                EOutputFormat format) override;

 private:
  wxDECLARE_DYNAMIC_CLASS(RichTextFormatExtractor);
};
