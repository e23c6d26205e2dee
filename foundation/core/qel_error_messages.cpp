// The foundation's built-in messages, in English; looked up through the
// catalogue domain "quenmoor-qel".
#include <algorithm>
#include <iterator>

#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_module.h"

namespace {

// Maps foundation result codes to English texts and hands the matching text to the translator. The
// rows form a constant table sorted by code, which the lookup searches by halving, so a row out of
// order can make its own or other codes unfindable without any compile error. A code without a row
// gives an empty string rather than an error, which leaves the choice of a fallback to the caller.
// The table is constant and the lookup keeps no state of its own between calls.
struct BuiltinMessage {
  int32_t code;
  // A string literal, so the row owns nothing and the pointer stays valid for the whole run. It is
  // also the text handed to qel_translate, so rewording it changes what is looked up in the
  // catalogue.
  const char16_t* text;
};

// In code order.
constexpr BuiltinMessage kMessages[] = {
    {0, u"Success"},
    {QEL_ERR_NOT_IMPLEMENTED, u"Function not implemented"},
    {QEL_ERR_INCONSISTENT, u"Inconsistency found"},
    {QEL_ERR_CANCELED, u"Operation canceled by the user"},
    {QEL_ERR_ACCESS_RIGHTS, u"Insufficient access rights"},
    {QEL_ERR_BAD_STATE, u"Current state of the object prevents user from doing that"},
    {QEL_ERR_CONFIRM_LOSS, u"User need to confirm (or force) this action, some non-obvious information will be lost"},
    {QEL_ERR_CONFIRM_NOT_OWNER,
     u"User need to confirm this action, because he wants to act on an object he does not own"},
    {QEL_ERR_CONFIRM_MOVE,
     u"User need to confirm this action, because the move operation has some non-obvious effects"},
    {QEL_ERR_CONFIRM_CHECKOUT,
     u"User need to confirm this action, because the action needs to remove a checkout entry before proceeding"},
    {QEL_ERR_OWNED_BY_OTHER, u"User acts on an object owned by another user"},
    {QEL_ERR_RETRY, u"Operation did not work, but may if you retry"},
    {QEL_ERR_SAME_SOURCE_TARGET, u"Source and destination of an operation are equal whereas it is not authorized"},
    {QEL_ERR_INVALID_PARAMETER, u"Invalid parameter"},
    {QEL_ERR_NO_MEMORY, u"Insufficient memory"},
    {QEL_ERR_ACCESS_DENIED, u"Access rights prevents this action"},
    {QEL_ERR_NETPATH, u"The network file system cannot be found"},
    {QEL_ERR_WRONG_TYPE, u"File system item has wrong or unexpected type for operation"},
    {QEL_ERR_SHARING, u"Sharing violation"},
    {QEL_ERR_BAD_PATH_JOIN, u"The composition of two paths gave an invalid result"},
    {QEL_ERR_EXISTS, u"File or folder already exists"},
    {QEL_ERR_CONNECTION_LOST, u"The connection with the server was lost"},
    {QEL_ERR_LINK_TYPE, u"Type of link differs on client and server"},
    {QEL_ERR_NOT_FOUND, u"File system item not found"},
    {QEL_ERR_INCOMPLETE_PATH, u"Incomplete path"},
    {QEL_ERR_NOT_CHECKED_OUT, u"Item is not checked-out for given user/context: cannot operate"},
    {QEL_ERR_NEEDS_MERGE, u"Item needs to be merged"},
    {QEL_ERR_BASE_CHANGED, u"The data used as the base of current work changed unexpectedly"},
    {QEL_ERR_COMMIT, u"Could not commit"},
    {QEL_ERR_DUPLICATE_ID, u"Same identifier already used for another object"},
    {QEL_ERR_REFERENCED, u"A reference to another object prevents this action"},
    {QEL_ERR_CONFLICT, u"Conflict detected"},
    {QEL_ERR_BAD_FORMAT, u"The data format was not recognized"},
    {QEL_ERR_NOT_SUPPORTED, u"The functionality is not supported"},
    {QEL_ERR_AUTHENTICATION, u"Authentication failed"},
    {QEL_ERR_CHAR_LOST, u"String conversion failed because some character would be lost"},
    {QEL_ERR_NO_MAPPING, u"String conversion failed because no known mapping exists between the two encodings"},
    {QEL_ERR_INVALID_CHAR, u"The character code encountered is invalid in given encoding"},
    {QEL_ERR_BUFFER_TOO_SMALL, u"The conversion does not fit into target buffer"},
    {QEL_ERR_TRUNCATED_CHAR, u"The code point is truncated, its end is not in current buffer"},
    {QEL_ERR_NOT_CONNECTED, u"Not Connected"},
    {QEL_ERR_REPORT, u"Error during Report generation"},
    {QEL_ERR_MIME_TYPE, u"Could not determine item MIME type"},
    {QEL_ERR_SUMMARY, u"Failed to compute comparison summary"},
    {QEL_ERR_DETAIL, u"Failed to compute detailed comparison"},
    {QEL_ERR_WRITE_OUTPUT, u"Failed to write output"},
    {QEL_ERR_LIST_FOLDER, u"Failed to list the content of a folder"},
    {QEL_ERR_XML_NODE, u"XML node not found"},
    {QEL_ERR_XML_FORMAT, u"XML document badly formatted"},
    {QEL_ERR_NOT_A_POSITION, u"The expression holds a node that an automaton cannot take"},
};

}  // namespace

// Takes any int32_t, negative values included. Success (0) has a row and so gives a text, while
// some error codes, such as QEL_ERR_FAILED (1001) and QEL_ERR_MALFORMED (1005), have none and give
// an empty string.
QelDescStr QelErrorModule::get_code_message(int32_t code) {
  // Finds the first row whose code is not below the one asked for. The comparison takes the row
  // first and the code second, the order std::lower_bound calls it in; std::upper_bound would pass
  // them the other way round.
  auto it = std::lower_bound(std::begin(kMessages), std::end(kMessages), code,
                             [](const BuiltinMessage& m, int32_t c) { return m.code < c; });
  // The search yields a neighbour when there is no exact match: 1005 stops at the row for 1006,
  // and -1 at the row for 0, so the codes must be compared. Past the last row, 1128, it yields the
  // end, which must be tested first because it cannot be dereferenced.
  if (it == std::end(kMessages) || it->code != code) return QelDescStr();
  // Translation runs on each call and only for a code that was found; the table itself keeps the
  // English text.
  return qel_translate(it->text, QEL_FOUNDATION_DOMAIN);
}
