#pragma once
// The table of the foundation's result codes: one name for every code the
// foundation and the platform layer raise or return. Code and comments use
// these names; the numbers appear here only (they are stable: stored files,
// scripts and peers see them).
//
// 0 is success, codes below QEL_ERR_FIRST are statuses (not errors), codes
// from QEL_ERR_FIRST up are errors. The foundation's own codes lie between
// 1000 and 1999. A name follows the code's built-in message where it has one
// ("Invalid parameter": QEL_ERR_INVALID_PARAMETER).
#include <cstdint>

// --- Codes ------------------------------------------------------------------
inline constexpr int32_t QEL_OK = 0;
inline constexpr int32_t QEL_ERR_FIRST = 1000;             // first error code
inline constexpr int32_t QEL_ERR_FAILED = 1001;            // general failure
inline constexpr int32_t QEL_ERR_NOT_IMPLEMENTED = 1002;
inline constexpr int32_t QEL_ERR_INCONSISTENT = 1003;
inline constexpr int32_t QEL_ERR_CANCELED = 1004;
inline constexpr int32_t QEL_ERR_MALFORMED = 1005;         // malformed data; semaphore overflow
inline constexpr int32_t QEL_ERR_ACCESS_RIGHTS = 1006;
inline constexpr int32_t QEL_ERR_BAD_STATE = 1007;
inline constexpr int32_t QEL_ERR_CONFIRM_LOSS = 1008;
inline constexpr int32_t QEL_ERR_CONFIRM_NOT_OWNER = 1009;
inline constexpr int32_t QEL_ERR_CONFIRM_MOVE = 1010;
inline constexpr int32_t QEL_ERR_CONFIRM_CHECKOUT = 1011;
inline constexpr int32_t QEL_ERR_OWNED_BY_OTHER = 1012;
inline constexpr int32_t QEL_ERR_RETRY = 1013;
inline constexpr int32_t QEL_ERR_SAME_SOURCE_TARGET = 1014;
inline constexpr int32_t QEL_ERR_DECLINED = 1015;          // a step the settings do not permit (questions off, a write policy's no)
inline constexpr int32_t QEL_ERR_NO_SOCKET = 1020;
inline constexpr int32_t QEL_ERR_INVALID_PARAMETER = 1023;
inline constexpr int32_t QEL_ERR_NO_MEMORY = 1024;
inline constexpr int32_t QEL_ERR_ACCESS_DENIED = 1025;
inline constexpr int32_t QEL_ERR_NOT_READY = 1028;         // device not ready; invalid lock object
inline constexpr int32_t QEL_ERR_TYPE = 1029;              // raised as a script TypeError
inline constexpr int32_t QEL_ERR_TIMEOUT = 1030;
inline constexpr int32_t QEL_ERR_BUSY = 1032;              // would block
inline constexpr int32_t QEL_ERR_NO_USER_INTERFACE = 1033; // a runnable not ended, and no user interface to wait through
inline constexpr int32_t QEL_ERR_NOT_LOCKED = 1034;
inline constexpr int32_t QEL_ERR_ATTRIBUTE_NOT_LAST = 1035; // an XML path's attribute segment before its end
inline constexpr int32_t QEL_ERR_NOT_A_DIRECTORY = 1036;
inline constexpr int32_t QEL_ERR_NETPATH = 1037;
inline constexpr int32_t QEL_ERR_NOT_HANDLED = 1038;       // a case the operation does not handle (an encoding, a
                                                           // listing without a handle)
inline constexpr int32_t QEL_ERR_NEED_MORE = 1039;         // more input is needed
inline constexpr int32_t QEL_ERR_WRONG_TYPE = 1040;
inline constexpr int32_t QEL_ERR_SHARING = 1041;
inline constexpr int32_t QEL_ERR_BAD_PATH_JOIN = 1042;
inline constexpr int32_t QEL_ERR_BROKEN_PIPE = 1044;
inline constexpr int32_t QEL_ERR_ALREADY = 1048;           // already connected or created
inline constexpr int32_t QEL_ERR_EXISTS = 1049;
inline constexpr int32_t QEL_ERR_BAD_ADDRESS = 1059;
inline constexpr int32_t QEL_ERR_CONNECTION_LOST = 1060;
inline constexpr int32_t QEL_ERR_LINK_TYPE = 1063;
inline constexpr int32_t QEL_ERR_NOT_FOUND = 1064;
inline constexpr int32_t QEL_ERR_INCOMPLETE_PATH = 1068;
inline constexpr int32_t QEL_ERR_NOT_CHECKED_OUT = 1071;
inline constexpr int32_t QEL_ERR_NEEDS_MERGE = 1074;
inline constexpr int32_t QEL_ERR_HANDLED_WITHOUT_PAGE = 1075; // a document handled without a page: nothing to show
inline constexpr int32_t QEL_ERR_NO_MERGE_CONTEXT = 1077; // the statistics of a document without a merge context
inline constexpr int32_t QEL_ERR_BASE_CHANGED = 1079;
inline constexpr int32_t QEL_ERR_NO_VOLUME = 1080;         // no existing item on a path, up to its root
inline constexpr int32_t QEL_ERR_COMMIT = 1083;
inline constexpr int32_t QEL_ERR_DUPLICATE_ID = 1085;
inline constexpr int32_t QEL_ERR_REFERENCED = 1086;
inline constexpr int32_t QEL_ERR_CONFLICT = 1088;
inline constexpr int32_t QEL_ERR_BAD_FORMAT = 1090;
inline constexpr int32_t QEL_ERR_NOT_SUPPORTED = 1091;
inline constexpr int32_t QEL_ERR_SECURE_CHANNEL = 1092;
inline constexpr int32_t QEL_ERR_BAD_NAME = 1093;
inline constexpr int32_t QEL_ERR_NO_PACKAGE = 1094;
inline constexpr int32_t QEL_ERR_AUTHENTICATION = 1095;
inline constexpr int32_t QEL_ERR_CHAR_LOST = 1096;
inline constexpr int32_t QEL_ERR_NO_MAPPING = 1097;
inline constexpr int32_t QEL_ERR_INVALID_CHAR = 1098;
inline constexpr int32_t QEL_ERR_BUFFER_TOO_SMALL = 1099;
inline constexpr int32_t QEL_ERR_TRUNCATED_CHAR = 1100;
inline constexpr int32_t QEL_ERR_BAD_ENCODING_BACK = 1101; // stepping back in an unsupported encoding
inline constexpr int32_t QEL_ERR_NOT_CONNECTED = 1102;
inline constexpr int32_t QEL_ERR_REPORT = 1109;
inline constexpr int32_t QEL_ERR_NO_RESOURCE = 1110;
inline constexpr int32_t QEL_ERR_MIME_TYPE = 1111;
inline constexpr int32_t QEL_ERR_SUMMARY = 1112;
inline constexpr int32_t QEL_ERR_DETAIL = 1113;
inline constexpr int32_t QEL_ERR_WRITE_OUTPUT = 1114;
inline constexpr int32_t QEL_ERR_LIST_FOLDER = 1115;
inline constexpr int32_t QEL_ERR_XML_NODE = 1116;
inline constexpr int32_t QEL_ERR_XML_FORMAT = 1117;
inline constexpr int32_t QEL_ERR_DEAD_LOCK = 1118;
inline constexpr int32_t QEL_ERR_ALREADY_RUNNING = 1119;
inline constexpr int32_t QEL_ERR_NOT_HELD = 1120;          // lock not held
inline constexpr int32_t QEL_ERR_EMPTY = 1121;             // nothing left to take
inline constexpr int32_t QEL_ERR_WALK_WAITING = 1122;      // a step asked of a walk that is closed or waiting
inline constexpr int32_t QEL_ERR_NO_MORE_FILES = 1123;
inline constexpr int32_t QEL_ERR_NOT_CACHED = 1124;        // an item or folder absent from a folder listing cache
inline constexpr int32_t QEL_ERR_NO_ROOM = 1125;           // every cached block is held
inline constexpr int32_t QEL_ERR_BLOCK_HELD = 1126;        // a changed block is still held by a range
inline constexpr int32_t QEL_ERR_NOT_A_POSITION = 1128;    // an expression node that automata cannot take as a position

// True for codes that are errors (1000 and above).
[[nodiscard]] constexpr bool qel_is_error(int32_t code) { return code >= QEL_ERR_FIRST; }
