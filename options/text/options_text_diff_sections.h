#pragma once
// The three sections of the text document options' element, in this
// order: "display" (the decorations record), "comparison" (the text
// comparison options) and "reports" (the report record). Reading and
// writing stop at the first code of QEL_ERR_FIRST or more, so that a
// missing section ends a read with QEL_ERR_XML_NODE.
#include <cstdint>

#include "diff/text/qel_text_options.h"
#include "foundation/core/qel_desc_str.h"
#include "options/text/options_text_decorations.h"
#include "xml/xml_serializer.h"

// The element named (empty: parent itself) with the three sections; a
// non-zero mode writes every member.
int32_t write_text_diff_sections(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                 const QelDescStr& element_name, const STextDecorationOptions& display,
                                 const STextComparisonOptions& comparison, const STextReportOptions& reports,
                                 uint32_t mode);
// Opens the element (its failure returned), then reads the sections in
// order; records read before a failure keep their new values.
int32_t read_text_diff_sections(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                const QelDescStr& element_name, STextDecorationOptions& display,
                                STextComparisonOptions& comparison, STextReportOptions& reports);
