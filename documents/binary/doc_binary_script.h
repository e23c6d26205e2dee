#pragma once
// The script classes of binary documents (doc_binary_scripting.cpp), which
// the binary document type registers: the global "BinaryDocument" (calling
// or constructing it answers QEL_ERR_NOT_IMPLEMENTED) with its rows
// "Selection", "Field" (a new file-type field) and "View", and the classes
// "BinaryDocument" (over "Document"), its "Content", "View", "Coordinator",
// "Selection", "ZoneOfInterest", "ZonesOfInterest", "Difference",
// "Differences" and "Field" (over "ConfigurationObject"). The selections and
// views of the panes come with the panes: until then their rows answer
// QEL_ERR_NOT_SUPPORTED.
//
// The routines of "BinaryDocument.Content" (documents/binary/doc_binary_content.cpp),
// which the binary document type registers.
//
// get_text (selection): without an argument the whole content as a string
// of code page 1252 (each byte one character); a selection argument needs
// the binary panes' selections (until they come: script error 229
// "expected a BinaryDocument.Selection as parameter 0").
//
// read_number (offset, size, type, byte order): type "uint", "int" or
// "ieeefloat", byte order "little" or "big" (another text: script error
// 224 "invalid value '$0'"); size bytes at offset decoded as a cell of the
// hexadecimal columns (unsigned, sign-extended or IEEE 754). A size that is
// not a whole number from 0 to 8 (2, 4 or 8 for "ieeefloat") throws the
// string "unsupported size($0)/type($1) combination"; fewer bytes than
// size, or an offset outside 0 .. 2^63 - 1, throw "could not read $0 bytes
// at offset $1". Without the document both answer 1007 "no more document".
#include <cstdint>

class QelInterpretStack;
class QelScriptableObject;
class QelVariant;
struct SQelScriptRegistration;

const SQelScriptRegistration& qx_binary_document_script_classes();

int32_t qx_binary_content_get_text(int32_t& code, QelScriptableObject* self, int32_t argc, QelInterpretStack& stack,
                                   QelVariant& result, int32_t member_id, bool construct);
int32_t qx_binary_content_read_number(int32_t& code, QelScriptableObject* self, int32_t argc,
                                      QelInterpretStack& stack, QelVariant& result, int32_t member_id,
                                      bool construct);
