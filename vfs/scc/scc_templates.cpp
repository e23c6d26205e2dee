/*
 * Turns a template with "$(...)" references into one text or into an argument vector. Both public
 * expansions run the same scanner, which cuts the template into an ordered list of literal parts
 * and macro values, passing a value through its chain of commands on the way. The text form joins
 * the parts; the argument form walks them and looks for blanks, quotes and backslashes in the
 * literal parts only, so what a value contains can't change where arguments begin or end. Results
 * reach the caller only when every step succeeded.
 */
#include "vfs/scc/scc_templates.h"

#include <array>
#include <regex>
#include <utility>
#include <string_view>

#include "foundation/core/qel_date_time.h"
#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/text/qel_escape.h"
#include "vfs/vfs_uri.h"

namespace scc {

namespace {

// The length goes along with the pointer, so a null character inside the text doesn't cut it
// short.
std::string utf8_of(const wxString& text) {
  const wxScopedCharBuffer bytes = text.ToUTF8();
  return std::string(bytes.data(), bytes.length());
}

// wxString::FromUTF8 gives an empty string for bytes that are not valid UTF-8, so such a value
// becomes empty in any command that passes through wxString.
wxString wx_of(const std::string& text) { return wxString::FromUTF8(text.data(), text.size()); }

// The order must be that of TemplateCommand: a position found here is cast straight to the enum. A
// new command goes at the same place in both.
constexpr std::array<std::string_view, 18> kCommandNames = {
    "",         "strftime", "cmdescape",    "noleadsep",   "notrailsep", "urldecode",
    "urlencode", "dirname",  "filename",     "localpathsep", "urlpathsep", "urlencodepath",
    "equal",    "beginwith", "endwith",     "leadsepasos", "unixcmdescape", "unixshescape"};

bool is_separator(char c) { return c == '/' || c == '\\'; }

std::string trim(const std::string& text) {
  const char* blanks = " \t\r\n\v\f";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Builds the error in any case and the readable `message` only when the caller wants one. Returns
// the code, so a caller can report and leave in one statement.
int32_t fail(int32_t code, const char* pattern, const std::string& piece, const std::string& whole,
             const std::string& command, std::string* message) {
  const QelError error(code, QelDescStr(wxString::FromUTF8(pattern)),
                       QelDescStr(wx_of(piece)), QelDescStr(wx_of(whole)), QelDescStr(wx_of(command)), QelDescStr(),
                       QelDescStr());
  if (message) {
    std::string text = pattern;
    const auto put = [&text](const std::string& marker, const std::string& value) {
      // The search resumes behind the inserted value; a value that contains its own marker would
      // otherwise be replaced again without end.
      for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + value.size())) {
        text.replace(at, marker.size(), value);
      }
    };
    put("$2", command);
    put("$1", whole);
    put("$0", piece);
    *message = text;
  }
  return error.code();
}

// "cmdescape": one argument of a command line split by the usual rule of
// quoted arguments (backslashes double only before a quote).
std::string cmd_escape(const std::string& value) {
  std::string out = "\"";
  size_t backslashes = 0;
  for (const char c : value) {
    // A run of backslashes is only counted here, because how many to write depends on the
    // character that ends it.
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Twice the run, plus one for the quote itself: a\"b (one backslash) becomes "a\\\"b" with
      // three, read back as one backslash and a literal quote.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::string backslash_before(const std::string& value, std::string_view set) {
  std::string out;
  for (const char c : value) {
    if (set.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// Applies one command to `value` in place. `argument` is the last field of the reference and is
// shared by the whole chain; only strftime and the three tests read it. On an error `value` keeps
// what the previous command left.
int32_t apply_command(TemplateCommand command, const std::string& argument, bool for_arguments, std::string& value) {
  switch (command) {
    case TemplateCommand::kNone:
      return QEL_ERR_FAILED;
    case TemplateCommand::kStrftime: {
      // The cast matters where char is signed: bytes from 128 would be negative and pass the
      // comparison.
      for (const char c : argument) {
        if (static_cast<unsigned char>(c) >= 0x80) return QEL_ERR_NO_MAPPING;
      }
      // The whole value must match, for example "2024-01-31 12:30:00.5 +02:00"; fraction and zone
      // are optional, but a zone needs a blank before it. An empty value, so also a macro that is
      // not set, is refused here. The expression is static because building it is costly.
      static const std::regex form(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}(\.\d{1,3})?( +[+-]\d{2}:?\d{2})?)");
      if (!std::regex_match(value, form)) return QEL_ERR_INVALID_PARAMETER;
      QelDateTime date;
      // The foundation's reader of the date macros' numeric form (zone
      // included); wxDateTime's own zone arithmetic is not used.
      const int32_t code = date.parse(QelDescStr(wx_of(value)));
      if (code != 0) return code;
      value = utf8_of(date.format(QelDescStr(wx_of(argument)), false, false).to_wx_string());
      return 0;
    }
    case TemplateCommand::kCmdEscape:
      // In an argument vector nothing removes quoting again, so added quotes would reach the tool
      // as part of the value.
      if (!for_arguments) value = cmd_escape(value);
      return 0;
    case TemplateCommand::kNoLeadSep:
      // One separator at most is removed: "//a" becomes "/a".
      if (!value.empty() && is_separator(value.front())) value.erase(0, 1);
      return 0;
    case TemplateCommand::kLeadSepAsOs:
      // A leading "/" is this system's form of an absolute path: kept.
      return 0;
    case TemplateCommand::kNoTrailSep:
      if (!value.empty() && is_separator(value.back())) value.pop_back();
      return 0;
    case TemplateCommand::kUrlDecode:
      value = utf8_of(VqUri::unescape(QelDescStr(wx_of(value))).to_wx_string());
      return 0;
    case TemplateCommand::kUrlEncode:
    case TemplateCommand::kUrlEncodePath:
      value = utf8_of(
          qel_url_escape(QelDescStr(wx_of(value)), true, true, command == TemplateCommand::kUrlEncode).to_wx_string());
      return 0;
    case TemplateCommand::kDirName: {
      const size_t at = value.find_last_of("/\\");
      // Without a separator there is no directory and the result is empty. "a/b/" gives "a/b", and
      // "/a" gives the empty text.
      value = at == std::string::npos ? std::string() : value.substr(0, at);
      return 0;
    }
    case TemplateCommand::kFileName: {
      const size_t at = value.find_last_of("/\\");
      // A value without a separator is kept whole; one that ends with a separator becomes empty.
      if (at != std::string::npos) value.erase(0, at + 1);
      return 0;
    }
    case TemplateCommand::kLocalPathSep:  // "/" is the local separator here
    case TemplateCommand::kUrlPathSep:
      // Going byte by byte is enough in UTF-8, where a multi-byte character never contains the
      // byte of a backslash.
      for (char& c : value) {
        if (c == '\\') c = '/';
      }
      return 0;
    case TemplateCommand::kEqual:
      // The tests replace the value by "yes" or nothing, and a later command in the chain works on
      // that result. In an argument vector a failed test standing alone adds no argument.
      value = value == argument ? "yes" : "";
      return 0;
    case TemplateCommand::kBeginWith:
      // An empty argument is the beginning of every value, so the test then gives "yes"; the same
      // holds for "endwith".
      value = value.starts_with(argument) ? "yes" : "";
      return 0;
    case TemplateCommand::kEndWith:
      value = value.ends_with(argument) ? "yes" : "";
      return 0;
    case TemplateCommand::kUnixCmdEscape:
      if (!for_arguments) value = backslash_before(value, " \\'");
      return 0;
    case TemplateCommand::kUnixShEscape:
      // The text is UTF-8 already, which is the locale's code page here.
      if (!for_arguments) value = backslash_before(value, " \\'#;$\"`*?(){}[]<>|&");
      return 0;
  }
  return QEL_ERR_FAILED;
}

// One part of an expansion: template text or a macro's value.
struct Segment {
  // True for template text, which split_arguments scans for blanks, quotes and backslashes; false
  // for a value, which it appends unread.
  bool literal = true;
  std::string text;
};

// How deep templates of the definitions may splice one another, and how
// many parts a command line may have in all (a template that splices
// itself several times would otherwise grow without end).
constexpr int kMaxSpliceDepth = 8;
constexpr size_t kMaxSegments = 4096;

// Appends the parts of the text. In argument mode a reference without
// commands to a name of `templates` is replaced by that template's own
// parts (its literal text separates arguments, its macro values stay
// literal).
int32_t expand_segments(const MacroDictionary& macros, const std::string& text, bool for_arguments,
                        const MacroDictionary* templates, int depth, std::vector<Segment>& out,
                        std::string* message) {
  size_t open = text.find("$(");
  // The text before the first reference, or the whole text when there is none. Thereafter each
  // reference adds its value and the literal text behind it: "a$(x)b" gives "a", the value of x,
  // "b".
  out.push_back({true, text.substr(0, open)});
  while (open != std::string::npos) {
    const size_t start = open + 2;
    const size_t next = text.find("$(", start);
    // A piece runs to the next "$(" and must contain its own ")". References therefore can't be
    // nested: in "$(a$(b))" the first piece is "a", which has no ")" and fails.
    const std::string piece = text.substr(start, next == std::string::npos ? std::string::npos : next - start);
    open = next;
    const size_t close = piece.find(')');
    if (close == std::string::npos) {
      return fail(QEL_ERR_FAILED, "Syntax error near $0 out of $1", piece, text, {}, message);
    }
    const std::string body = piece.substr(0, close);
    std::string value;
    // "$($)" stands for a plain "$". It is added as a value and not scanned again, so "$($)(x)"
    // gives the text "$(x)".
    if (body == "$") {
      value = "$";
    } else {
      std::string name = body;
      std::string commands;
      std::string argument;
      // Only the first three colons separate fields, and the argument keeps the others:
      // "p:strftime:when:%H:%M" has the argument "%H:%M". One or two colons are a syntax error.
      // The prefix, here "p", is not used.
      const size_t c1 = body.find(':');
      if (c1 != std::string::npos) {
        const size_t c2 = body.find(':', c1 + 1);
        const size_t c3 = c2 == std::string::npos ? std::string::npos : body.find(':', c2 + 1);
        if (c3 == std::string::npos) {
          return fail(QEL_ERR_FAILED, "Syntax error near $0 out of $1", piece, text, {}, message);
        }
        commands = body.substr(c1 + 1, c2 - c1 - 1);
        name = body.substr(c2 + 1, c3 - c2 - 1);
        argument = body.substr(c3 + 1);
      }
      if (name.empty()) {
        return fail(QEL_ERR_FAILED, "Wrong macro name near $0 out of $1", piece, text, {}, message);
      }
      if (for_arguments && templates && c1 == std::string::npos) {
        if (const auto spliced = templates->find(name); spliced != templates->end()) {
          // The depth alone doesn't bound the work: a template naming itself ten times would grow
          // tenfold at each level. The number of parts is tested only at a splice, so the list may
          // end somewhat above the limit.
          if (depth >= kMaxSpliceDepth || out.size() > kMaxSegments) {
            return fail(QEL_ERR_FAILED, "Recursive macro $2 near $0 out of $1", piece, text, name, message);
          }
          const int32_t code =
              expand_segments(macros, spliced->second, true, templates, depth + 1, out, message);
          if (code != 0) return code;
          // The recursive call has already appended the template's parts; only the text behind the
          // reference is left to add.
          out.push_back({true, piece.substr(close + 1)});
          continue;
        }
      }
      value = get_macro(macros, name);
      if (c1 != std::string::npos) {
        size_t from = 0;
        // Commands run from left to right, each on the result of the one before:
        // "dirname,filename" turns "a/b/c" into "a/b" and then "b".
        while (true) {
          const size_t comma = commands.find(',', from);
          const std::string command_name =
              trim(commands.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
          const TemplateCommand command = template_command_of(command_name);
          // An empty command name ends here too, so "$(p::name:)" and a comma at the end of the
          // list are errors.
          if (command == TemplateCommand::kNone) {
            return fail(QEL_ERR_FAILED, "Unknown command $2 near $0 out of $1", piece, text, command_name, message);
          }
          const int32_t code = apply_command(command, argument, for_arguments, value);
          // The code goes up as it is; unlike the syntax errors, this way out doesn't fill
          // `message`.
          if (code != 0) return code;
          if (comma == std::string::npos) break;
          from = comma + 1;
        }
      }
    }
    out.push_back({false, value});
    out.push_back({true, piece.substr(close + 1)});
  }
  return 0;
}

bool ends_options(const std::string& argument) { return argument == "--" || argument == "--end-of-options"; }

// Declared ahead because expand_arguments uses it before its definition further down.
int32_t split_arguments(const MacroDictionary& macros, const std::string& text, const MacroDictionary* templates,
                        std::vector<std::string>& argv, std::string* message);

}  // namespace

void set_macro(MacroDictionary& macros, const wxString& name, const wxString& value) {
  macros[utf8_of(name)] = utf8_of(value);
}

void set_macro_utf8(MacroDictionary& macros, const std::string& name, const std::string& value) { macros[name] = value; }

// A name that is not set looks the same as one set to nothing, so a misspelled macro expands to
// nothing without an error.
std::string get_macro(const MacroDictionary& macros, const std::string& name) {
  const auto found = macros.find(name);
  return found == macros.end() ? std::string() : found->second;
}

TemplateCommand template_command_of(const std::string& name) {
  // Starts at 1 so that the empty name at position 0 is never found as a command.
  for (size_t i = 1; i < kCommandNames.size(); ++i) {
    if (kCommandNames[i] == name) return static_cast<TemplateCommand>(i);
  }
  return TemplateCommand::kNone;
}

int32_t expand_template(const MacroDictionary& macros, const std::string& text, std::string& out,
                        std::string* message) {
  out.clear();
  std::vector<Segment> segments;
  // No `templates` here: a reference always takes the macro's value, and the quoting commands take
  // effect.
  const int32_t code = expand_segments(macros, text, false, nullptr, 0, segments, message);
  if (code != 0) return code;
  for (const Segment& segment : segments) out += segment.text;
  return 0;
}

int32_t expand_arguments(const MacroDictionary& macros, const std::string& text, std::vector<std::string>& argv,
                         std::string* message, const MacroDictionary* templates) {
  argv.clear();
  // Built apart from `argv`, so after a failure the caller has an empty vector and not the first
  // few arguments of a command.
  std::vector<std::string> built;
  const int32_t code = split_arguments(macros, text, templates, built, message);
  if (code == 0) argv = std::move(built);
  return code;
}

namespace {

// Splits the parts into arguments. The state lives across parts, so literal text and values can
// join in one argument: -m "$(msg)" with msg "it's; ok" gives "-m" and "it's; ok".
int32_t split_arguments(const MacroDictionary& macros, const std::string& text, const MacroDictionary* templates,
                        std::vector<std::string>& argv, std::string* message) {
  std::vector<Segment> segments;
  const int32_t code = expand_segments(macros, text, true, templates, 0, segments, message);
  if (code != 0) return code;
  std::string current;
  bool open = false;         // an argument is being built
  bool value_first = false;  // its first character came from a value
  bool options_ended = false;
  char quote = 0;
  // Closes the current argument, if there is one. An open but empty one is kept, so a quoted "" in
  // the template gives an empty argument.
  const auto finish = [&]() -> int32_t {
    if (!open) return 0;
    // Only a dash that came from a value is refused: $(f) with f "-x" fails, while --file=$(f)
    // passes because the template wrote the dash.
    if (value_first && !options_ended && !current.empty() && current.front() == '-') {
      return fail(QEL_ERR_INVALID_PARAMETER, "The value $0 would be read as an option of $1", current, text, {},
                  message);
    }
    // The end-of-options word must begin with template text; a value can't lift the check for the
    // values after it.
    if (!value_first && ends_options(current)) options_ended = true;
    argv.push_back(current);
    current.clear();
    open = false;
    value_first = false;
    return 0;
  };
  for (const Segment& segment : segments) {
    if (!segment.literal) {
      // Skipped before `open` is set, so an empty value by itself starts no argument.
      if (segment.text.empty()) continue;
      if (!open) value_first = true;
      // In "$(f)" the quote has opened the argument, but nothing stands before the value yet, so
      // the value still supplies its first character and the dash check must apply.
      if (current.empty() && open && !value_first) value_first = quote != 0;
      open = true;
      current += segment.text;
      continue;
    }
    const std::string& t = segment.text;
    for (size_t i = 0; i < t.size(); ++i) {
      const char c = t[i];
      if (c == '\\') {
        if (i + 1 < t.size()) {
          if (!open) value_first = false;
          open = true;
          current += t[++i];
        }
        continue;
      }
      if (quote != 0) {
        // Only the same kind of quote closes, so the other kind and blanks are ordinary characters
        // in between.
        if (c == quote) {
          quote = 0;
        } else {
          current += c;
        }
        continue;
      }
      if (c == ' ' || c == '\t') {
        const int32_t finished = finish();
        if (finished != 0) return finished;
        continue;
      }
      if (!open) value_first = false;
      // Set for an opening quote too, before any character is added; this is what keeps an empty
      // quoted argument.
      open = true;
      if (c == '"' || c == '\'') {
        quote = c;
      } else {
        current += c;
      }
    }
  }
  if (quote != 0) {
    return fail(QEL_ERR_INVALID_PARAMETER, "Unclosed quote in $1", {}, text, {}, message);
  }
  // No blank needs to follow the last argument, so it is closed here, with the same dash check.
  return finish();
}

}  // namespace

}  // namespace scc
