// The driver's reading of the tools' output: listings into the cache, the
// fetched file into place, the folder test.
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <sys/stat.h>

#include "foundation/core/qel_date_time.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_os.h"
#include "foundation/text/qel_regex.h"
#include "vfs/scc/scc_drivers.h"
#include "vfs/scc/scc_output.h"
#include "vfs/vfs_listing_entry.h"

namespace {

int32_t fail(int32_t code, const wxString& text) { return QelError(code, QelDescStr(text)).code(); }

// wxString holds UTF-32 here; the regular expressions search UTF-16 units.
std::u16string to_units(const wxString& text) {
  std::u16string out;
  out.reserve(text.length());
  for (const wxUniChar c : text) {
    const uint32_t code = c.GetValue();
    if (code >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(code);
    }
  }
  return out;
}

wxString from_units(const std::u16string& units) {
  wxString out;
  out.reserve(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    uint32_t code = units[i];
    if (code >= 0xD800 && code < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
      code = 0x10000 + ((code - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    }
    out += wxUniChar(code);
  }
  return out;
}

struct Pattern {
  Qel::RegularExpression expression;
  bool used = false;
};

int32_t compile(const wxString& text, Pattern& out) {
  out.used = !text.empty();
  if (!out.used) return 0;
  if (out.expression.compile(QelDescStr(text), 0) != 0) {
    return fail(QEL_ERR_FAILED, wxS("invalid regular expression: ") + text);
  }
  return 0;
}

// Whether the pattern is found anywhere in the text.
bool found_in(const Pattern& pattern, const std::u16string& text) {
  return pattern.expression.search_units(text.data(), text.size(), 0, text.size(), nullptr, 0);
}

bool is_invalid_utf8_at(const std::string& bytes, size_t at, size_t& length) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(at);
  size_t need = 0;
  uint32_t code = 0;
  if (lead < 0x80) {
    length = 1;
    return false;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    code = lead & 0x07;
  } else {
    length = 1;
    return true;
  }
  size_t i = 1;
  for (; i <= need; ++i) {
    if (at + i >= bytes.size() || (byte(at + i) & 0xC0) != 0x80) {
      length = i;
      return true;
    }
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  length = need + 1;
  const uint32_t minimum = need == 1 ? 0x80 : need == 2 ? 0x800 : 0x10000;
  return code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF);
}

void append_utf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

namespace scc {

wxString decode_listed_name(const wxString& name, int32_t mode) {
  if (name.empty() || (mode != 1 && mode != 2)) return name;
  wxString text = name;
  if (mode == 2 && text.length() >= 3 && (text[0] == '"' || text[0] == '\'')) text = text.Mid(1, text.length() - 2);
  // The escapes are read over the UTF-8 bytes: an octal escape is one raw
  // byte, as tools that quote non-ASCII names write them.
  const std::string in = text.utf8_string();
  std::string raw;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '\\' || i + 1 >= in.size()) {
      raw += in[i];
      continue;
    }
    const char c = in[++i];
    switch (c) {
      case '"': case '\'': case '\\': raw += c; break;
      case 'b': raw += '\b'; break;
      case 'f': raw += '\f'; break;
      case 'n': raw += '\n'; break;
      case 'r': raw += '\r'; break;
      case 't': raw += '\t'; break;
      case 'u': case 'x': {
        const size_t digits = c == 'u' ? 4 : 2;
        uint32_t code = 0;
        size_t n = 0;
        while (n < digits && i + 1 + n < in.size() && hex_value(in[i + 1 + n]) >= 0) {
          code = code * 16 + static_cast<uint32_t>(hex_value(in[i + 1 + n]));
          ++n;
        }
        if (n != digits) {  // not an escape: kept as written
          raw += '\\';
          raw += c;
          break;
        }
        i += n;
        append_utf8(raw, code);
        break;
      }
      default:
        if (c >= '0' && c <= '7') {
          uint32_t code = static_cast<uint32_t>(c - '0');
          size_t n = 1;
          while (n < 3 && i + 1 < in.size() && in[i + 1] >= '0' && in[i + 1] <= '7') {
            code = code * 8 + static_cast<uint32_t>(in[++i] - '0');
            ++n;
          }
          raw += static_cast<char>(code & 0xFF);
        } else {
          raw += '\\';
          raw += c;
        }
    }
  }
  std::string valid;
  for (size_t i = 0; i < raw.size();) {
    size_t length = 1;
    if (is_invalid_utf8_at(raw, i, length)) {
      valid += 'X';
    } else {
      valid.append(raw, i, length);
    }
    i += length;
  }
  return wxString::FromUTF8(valid);
}

int32_t decode_output_units(const std::string& bytes, uint32_t encoding, std::u16string& units) {
  units.clear();
  if (bytes.empty()) return 0;
  try {
    const QelDescStr raw(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int64_t>(bytes.size()),
                         encoding);
    const QelDescStr wide = raw.get_converted(QelEncoding::utf16, 0);
    units.assign(reinterpret_cast<const char16_t*>(wide.get_data()), wide.byte_length() / sizeof(char16_t));
  } catch (const QelError& error) {
    return fail(QEL_ERR_FAILED, wxS("Error ") + QelSavedError(error).get_message().to_wx_string() +
                                    wxS(" happened while reading command standard output"));
  }
  return 0;
}

int32_t decode_output(const std::string& bytes, uint32_t encoding, wxString& text) {
  text.clear();
  if (bytes.empty()) return 0;
  try {
    const QelDescStr raw(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int64_t>(bytes.size()),
                         encoding);
    text = raw.get_converted(QelEncoding::utf16, 0).to_wx_string();
  } catch (const QelError& error) {
    return fail(QEL_ERR_FAILED, wxS("Error ") + QelSavedError(error).get_message().to_wx_string() +
                                    wxS(" happened while reading command standard output"));
  }
  return 0;
}

int32_t parse_listing(const IQxFSCliScc::SCommand& command, const wxString& output, ListingTarget& target) {
  return parse_listing_units(command, to_units(output), target);
}

int32_t parse_listing_units(const IQxFSCliScc::SCommand& command, const std::u16string& all, ListingTarget& target) {
  Pattern accepted, specific, folder_change;
  int32_t code = compile(command.accepted_lines, accepted);
  if (code == 0) code = compile(command.specific_lines, specific);
  if (code == 0) code = compile(command.folder_change_lines, folder_change);
  if (code != 0) return code;

  const bool rooted = command.folder_change_rooted || command.folder_change_database_rooted;
  code = target.start(rooted, command.ignore_before_folder_change);
  if (code >= QEL_ERR_FIRST) return code;
  const size_t skip = command.folder_change_database_rooted ? target.database_steps() : 0;
  bool accepting = !command.ignore_before_folder_change;
  int32_t depth = -1;
  std::u16string last_folder;
  std::u16string current_folder;
  const int32_t largest =
      std::max(command.field_order_name, std::max(command.field_order_date, command.field_order_size));
  const QelDescStr date_format(command.date_format);
  Qel::RegularExpression::Results results;
  const char16_t* text = all.data();
  const uint64_t length = all.size();

  // The text of value n of the last search (empty when not captured).
  const auto value = [&](int32_t n) -> std::u16string {
    if (n < 0 || static_cast<uint32_t>(n) >= results.count()) return std::u16string();
    const auto& range = results.data()[n];
    if (range.count == ~uint64_t(0) || range.start > length || range.count > length - range.start) {
      return std::u16string();
    }
    return std::u16string(text + range.start, static_cast<size_t>(range.count));
  };

  size_t begin = 0;
  while (begin < all.size()) {
    size_t end = begin;
    while (end < all.size() && all[end] != u'\r' && all[end] != u'\n') ++end;
    const size_t line_begin = begin;
    begin = end + 1;
    if (end == line_begin) continue;
    // The searches run over the line's range of the whole text: "^" and
    // "$" are its ends.
    const auto search_line = [&](const Pattern& pattern, bool with_groups) {
      return pattern.expression.search_units(text, length, line_begin, end, with_groups ? &results : nullptr, 0);
    };

    if (folder_change.used && search_line(folder_change, true)) {
      if (results.count() < 2) {
        return fail(QEL_ERR_FAILED, wxS("not enough extracted values in ") + command.folder_change_lines);
      }
      current_folder = value(1);
      code = target.set_folder(from_units(current_folder), false);
      if (code >= QEL_ERR_FIRST) return code;
      accepting = true;
      continue;
    }
    if (!accepting) continue;

    SListingEntry entry;
    std::u16string name;
    if (accepted.used) {
      if (!search_line(accepted, true)) continue;
      if (static_cast<int32_t>(results.count()) < largest) {
        return fail(QEL_ERR_FAILED, wxS("not enough extracted values in ") + command.accepted_lines);
      }
      name = value(command.field_order_name);
      if (command.field_order_date != -1) {
        const std::u16string date_text = value(command.field_order_date);
        QelDateTime date;
        if (date.parse_format(date_format, QelDescStr(date_text.data(), static_cast<int64_t>(date_text.size()))) == 0) {
          entry.modification_date = date;
        }
      }
      if (command.field_order_size != -1) {
        // Decimal digits only: an empty text is 0, anything else (or a
        // number too large) leaves the size unknown.
        const std::u16string size = value(command.field_order_size);
        uint64_t number = 0;
        bool digits = true;
        for (const char16_t c : size) {
          if (c < u'0' || c > u'9' || number > (static_cast<uint64_t>(INT64_MAX) - (c - u'0')) / 10) {
            digits = false;
            break;
          }
          number = number * 10 + static_cast<uint64_t>(c - u'0');
        }
        if (digits) entry.size = static_cast<int64_t>(number);
      }
    } else {
      name.assign(text + line_begin, end - line_begin);
    }
    if (!name.empty() && (command.decode_names == 1 || command.decode_names == 2)) {
      // A name without escapes or surrounding quotes decodes to itself.
      const bool quoted = command.decode_names == 2 && name.size() >= 3 && (name[0] == u'"' || name[0] == u'\'');
      if (quoted || name.find(u'\\') != std::u16string::npos) {
        name = to_units(decode_listed_name(from_units(name), command.decode_names));
      }
    }

    if (command.folder_each_line) {
      std::u16string folder;
      size_t step_begin = 0;
      size_t step = 0;
      for (size_t slash = name.find(u'/'); slash != std::u16string::npos; slash = name.find(u'/', step_begin)) {
        if (slash > step_begin && step++ >= skip) {
          if (!folder.empty()) folder += u'/';
          folder.append(name, step_begin, slash - step_begin);
        }
        step_begin = slash + 1;
      }
      if (folder != current_folder) {
        current_folder = folder;
        code = target.set_folder(from_units(folder), command.folder_side_effect);
        if (code >= QEL_ERR_FIRST) return code;
      }
      name.erase(0, step_begin);
    } else {
      const size_t slash = name.rfind(u'/');
      if (slash != std::u16string::npos) name.erase(0, slash + 1);
    }

    const bool special = specific.used && search_line(specific, false);
    const bool folder = special ? command.specific_lines_are_folders : (specific.used && !command.specific_lines_are_folders);

    if (command.folders_by_indentation) {
      int32_t count = 0;
      while (line_begin + static_cast<size_t>(count) < end && text[line_begin + count] == command.identation_char) {
        ++count;
      }
      if (count < command.min_indentation_level) continue;
      const int32_t level = count - command.min_indentation_level;
      if (level > depth) {
        if (level > depth + 1) {
          return fail(QEL_ERR_BAD_FORMAT, wxS("unexpectedly indented line ") +
                                              from_units(all.substr(line_begin, end - line_begin)));
        }
        code = target.enter_folder(from_units(last_folder));
        if (code >= QEL_ERR_FIRST) return code;
        depth = level;
      }
      while (level < depth) {
        code = target.leave_folder();
        if (code >= QEL_ERR_FIRST) return code;
        --depth;
      }
      if (folder) {
        last_folder = name;
      } else {
        last_folder.clear();
      }
    }

    entry.flags = folder ? SListingEntry::kFolder : SListingEntry::kFile;
    entry.name = name.empty() ? QelDescStr() : QelDescStr(name.data(), static_cast<int64_t>(name.size()));
    target.add(entry);
  }
  return 0;
}

}  // namespace scc

int32_t QxFSCliSccRegExParser::parse_output(SActionInfo& request, scc::ProcessList& processes) const {
  const SToolBehaviour* behaviour = request.site ? find_behaviour(request.site->tool_id) : nullptr;
  const auto command = behaviour ? behaviour->commands.find(request.get_command_name().utf8_string()) :
                                   std::map<std::string, SCommandBehaviour>::const_iterator();
  if (!behaviour || command == behaviour->commands.end()) return fail(QEL_ERR_FAILED, wxS("unknown command"));
  const std::vector<SCommand>& commands = command->second.commands;
  for (size_t i = 0; i < commands.size() && i < processes.size(); ++i) {
    const SCommand& one = commands[i];
    scc::ProcessHolder& process = *processes[i];
    std::u16string output;
    if (request.fs_command != 4 && one.use_stdout) {
      scc::MacroDictionary macros;
      if (!one.stdout_encoding.use_utf_if.empty()) {
        const int32_t built = build_macros(request, macros, false);
        if (built >= QEL_ERR_FIRST) return built;
      }
      const int32_t decoded = scc::decode_output_units(process.captured_output(),
                                                       one.stdout_encoding.choose_encoding(macros), output);
      if (decoded >= QEL_ERR_FIRST) return decoded;
    }
    int32_t code = 0;
    if (request.fs_command == 1) {
      scc::CacheListingTarget target(request);
      code = scc::parse_listing_units(one, output, target);
      if (code < QEL_ERR_FIRST) {
        scc::set_item_metadata(request, false, true, -1);
        code = target.close();
      }
    } else if (request.fs_command == 4) {
      code = fetch(request, one, process);
    } else if (request.fs_command == 11) {
      bool answer = false;
      if (!one.is_dir_success) {
        Pattern pattern;
        pattern.used = true;
        if (pattern.expression.compile(QelDescStr(one.is_dir_matches), 0) != 0) {
          return fail(QEL_ERR_FAILED, wxS("invalid regular expression: ") + one.is_dir_matches);
        }
        answer = found_in(pattern, output);
      } else {
        answer = process.exit_code() == one.success_return_code;
      }
      if (!one.is_dir_matches_folder) answer = !answer;
      scc::set_item_metadata(request, false, answer, -1);
    }
    if (code >= QEL_ERR_FIRST) return code;
  }
  return 0;
}

int32_t QxFSCliSccRegExParser::fetch(SActionInfo& request, const SCommand& command, scc::ProcessHolder& process) const {
  process.close_output_file();
  namespace fs = std::filesystem;
  const fs::path target(request.target_path.utf8_string());
  std::error_code ec;
  if (!command.need_temp_dir.empty()) {
    scc::MacroDictionary macros;
    int32_t code = build_macros(request, macros, false);
    if (code >= QEL_ERR_FIRST) return code;
    std::string name;
    code = scc::expand_template(macros, command.temp_file_name.empty() ? std::string("$(name)")
                                                                        : command.temp_file_name.utf8_string(), name);
    if (code >= QEL_ERR_FIRST) return code;
    CQELFileName folder;
    if (request.temp_folder_url) request.temp_folder_url->get_path(folder);
    const wxString source = folder.get_path().to_wx_string() + wxS("/") + wxString::FromUTF8(name);
    const QelError moved = QelFileSystem::move(QelDescStr(source), QelDescStr(request.target_path), true);
    if (moved.code() >= QEL_ERR_FIRST) return moved.code();
  } else if (!request.pending_fetch.path.empty()) {
    const QelError moved =
        QelFileSystem::move(QelDescStr(request.pending_fetch.path), QelDescStr(request.target_path), true);
    if (moved.code() >= QEL_ERR_FIRST) return moved.code();
    request.pending_fetch.path.clear();
  }
  // The fetched file is the user's to change.
  struct stat info {};
  if (::stat(target.c_str(), &info) == 0 && (info.st_mode & S_IWUSR) == 0) {
    if (::chmod(target.c_str(), info.st_mode | S_IWUSR) != 0) {
      return fail(QEL_ERR_FAILED, wxS("cannot make the fetched file writable: ") + request.target_path);
    }
  }
  return 0;
}
