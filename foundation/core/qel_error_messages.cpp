// The foundation's built-in messages, in English; looked up through the
// catalogue domain "quenmoor-qel".
#include <algorithm>
#include <iterator>

#include "foundation/core/qel_error.h"

namespace {

struct BuiltinMessage {
  int32_t code;
  const char16_t* text;
};

// In code order.
constexpr BuiltinMessage kMessages[] = {
    {0, u"Success"},
    {1002, u"Function not implemented"},
    {1003, u"Inconsistency found"},
    {1004, u"Operation canceled by the user"},
    {1006, u"Insufficient access rights"},
    {1007, u"Current state of the object prevents user from doing that"},
    {1008, u"User need to confirm (or force) this action, some non-obvious information will be lost"},
    {1009, u"User need to confirm this action, because he wants to act on an object he does not own"},
    {1010, u"User need to confirm this action, because the move operation has some non-obvious effects"},
    {1011, u"User need to confirm this action, because the action needs to remove a checkout entry before proceeding"},
    {1012, u"User acts on an object owned by another user"},
    {1013, u"Operation did not work, but may if you retry"},
    {1014, u"Source and destination of an operation are equal whereas it is not authorized"},
    {1023, u"Invalid parameter"},
    {1024, u"Insufficient memory"},
    {1025, u"Access rights prevents this action"},
    {1037, u"The network file system cannot be found"},
    {1040, u"File system item has wrong or unexpected type for operation"},
    {1041, u"Sharing violation"},
    {1042, u"The composition of two paths gave an invalid result"},
    {1049, u"File or folder already exists"},
    {1060, u"The connection with the server was lost"},
    {1063, u"Type of link differs on client and server"},
    {1064, u"File system item not found"},
    {1068, u"Incomplete path"},
    {1071, u"Item is not checked-out for given user/context: cannot operate"},
    {1074, u"Item needs to be merged"},
    {1079, u"The data used as the base of current work changed unexpectedly"},
    {1083, u"Could not commit"},
    {1085, u"Same identifier already used for another object"},
    {1086, u"A reference to another object prevents this action"},
    {1088, u"Conflict detected"},
    {1090, u"The data format was not recognized"},
    {1091, u"The functionality is not supported"},
    {1095, u"Authentication failed"},
    {1096, u"String conversion failed because some character would be lost"},
    {1097, u"String conversion failed because no known mapping exists between the two encodings"},
    {1098, u"The character code encountered is invalid in given encoding"},
    {1099, u"The conversion does not fit into target buffer"},
    {1100, u"The code point is truncated, its end is not in current buffer"},
    {1102, u"Not Connected"},
    {1109, u"Error during Report generation"},
    {1111, u"Could not determine item MIME type"},
    {1112, u"Failed to compute comparison summary"},
    {1113, u"Failed to compute detailed comparison"},
    {1114, u"Failed to write output"},
    {1115, u"Failed to list the content of a folder"},
    {1116, u"XML node not found"},
    {1117, u"XML document badly formatted"},
};

}  // namespace

QelDescStr QelErrorModule::get_code_message(int32_t code) {
  auto it = std::lower_bound(std::begin(kMessages), std::end(kMessages), code,
                             [](const BuiltinMessage& m, int32_t c) { return m.code < c; });
  if (it == std::end(kMessages) || it->code != code) return QelDescStr();
  return qel_translate(it->text, QEL_FOUNDATION_DOMAIN);
}
