/*
 * Turns the records the local service keeps into readable text: ParseForm, Decode and PutBytes
 * shape request bodies into record members, FormField and FromHex recover exact field bytes, and
 * ReadRecords loads a record file. SummaryLines walks the records in order, sending event records
 * to EventLine and request records to RequestLine. RequestLine calls share one Names table, so
 * keys and session ids keep the same numbers across the run. SummaryPage puts those lines,
 * HTML-escaped, into a page and adds an SVG stop graph for each stop record that carries a
 * stopgraph array. Text taken from a record passes through Printable or JsonText before it is
 * shown, so control bytes and bytes that are not UTF-8 appear as \xNN.
 */
#include "tools/local_service/records.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>

#include "wire/record_kind.h"

namespace local_service {
namespace {

// Value of one hex digit in either case, or -1 for any other character; Decode checks for a
// negative result before it uses a digit.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Turns pairs of hex digits back into bytes, as ToHex writes them: "4a" gives byte 0x4A. An odd
// last digit is dropped, because the loop needs both digits of a pair.
std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(HexDigit(hex[i]) * 16 + HexDigit(hex[i + 1]));
  }
  return bytes;
}

// URL-decodes one form name or value. '+' becomes a space, and %XX becomes that byte only when
// both following characters are hex digits. So "a%2Bb" gives "a+b", while "50%" and "%zz" stay as
// written and each adds a note.
std::string Decode(const std::string& text, std::vector<std::string>& notes) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
      i += 2;
    } else {
      if (text[i] == '%') notes.push_back("malformed %-escape in form body");
      out += text[i];
    }
  }
  return out;
}

// Bytes as a terminal-safe text: control bytes (and bytes that are not UTF-8) as \xNN.
std::string Printable(const std::string& bytes) {
  // The whole string is checked once. If any part of it is not UTF-8, every byte from 0x80 up is
  // escaped; otherwise multibyte characters pass through whole.
  const bool utf8 = IsValidUtf8(bytes);
  std::string out;
  for (unsigned char c : bytes) {
    // The backslash is escaped too, so a literal "\x41" in the input prints as "\x5Cx41" and
    // cannot be mistaken for an escape.
    if (c < 0x20 || c == 0x7f || c == '\\' || (!utf8 && c >= 0x80)) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// A JSON string prints as its printable text without quotes. Any other value is dumped compactly,
// and invalid UTF-8 in it is replaced instead of throwing.
std::string JsonText(const nlohmann::json& value) {
  if (value.is_string()) return Printable(value.get<std::string>());
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Gives "-" when the object lacks the member or is not an object, so a missing member looks
// different from an empty string.
std::string Member(const nlohmann::json& object, const char* name) {
  if (!object.is_object() || !object.contains(name)) return "-";
  return JsonText(object.at(name));
}

// Like Member, but a boolean prints as yes or no; any other type falls back to JsonText.
std::string YesNo(const nlohmann::json& object, const char* name) {
  if (!object.is_object() || !object.contains(name)) return "-";
  const nlohmann::json& value = object.at(name);
  if (value.is_boolean()) return value.get<bool>() ? "yes" : "no";
  return JsonText(value);
}

// Tells keys and sessions apart without printing them.
struct Names {
  // Each key maps to its number in order of first sight: the first distinct key is 1, the second
  // 2.
  std::map<std::string, int> keys;
  std::map<std::string, int> sessions;

  // emplace leaves an existing entry alone, so a repeated key gets its earlier number back;
  // keys.size() + 1 is used only when the key is new. An empty key prints as key=none and takes no
  // number.
  std::string Key(const std::string& key) {
    if (key.empty()) return "key=none";
    auto [at, added] = keys.emplace(key, static_cast<int>(keys.size()) + 1);
    return "key#" + std::to_string(at->second);
  }
  // Numbers issued session ids the same way, so the first issued id is S1; issuing an id again
  // keeps its number.
  void Issued(const std::string& id) { sessions.emplace(id, static_cast<int>(sessions.size()) + 1); }
  // An id that Issued has not seen prints in full, made printable, after "session=?".
  std::string Session(const std::string& id) {
    const auto at = sessions.find(id);
    if (at != sessions.end()) return "session=S" + std::to_string(at->second);
    return "session=?" + Printable(id);
  }
};

// Builds the reply column: the HTTP status when it is not 200, "not-json" when the body is not a
// JSON object, and "ok" for status "ok". Anything else gives the status plus msg, so
// {"status":"err","msg":"key_fail"} gives "err key_fail". On an ok reply, a string msg is copied
// out through issuedSession when the caller passes one.
std::string ReplyText(const nlohmann::json& record, std::string* issuedSession) {
  if (!record.contains("reply")) return "(no reply)";
  const nlohmann::json& reply = record.at("reply");
  const int status = reply.value("status", 0);
  if (status != 200) return std::to_string(status);
  // Parsing with exceptions off turns a bad body into a discarded value instead of an exception.
  const nlohmann::json body = nlohmann::json::parse(reply.value("body", ""), nullptr, false);
  if (body.is_discarded() || !body.is_object()) return "not-json";
  const std::string verdict = body.contains("status") ? JsonText(body.at("status")) : "(no status)";
  if (verdict == "ok") {
    if (issuedSession != nullptr && body.contains("msg") && body.at("msg").is_string()) {
      *issuedSession = body.at("msg").get<std::string>();
    }
    return "ok";
  }
  return verdict + (body.contains("msg") ? " " + JsonText(body.at("msg")) : "");
}

std::string FormattedTime(const nlohmann::json& record) {
  char text[32];
  std::snprintf(text, sizeof text, "%+8.2fs", record.value("t", 0.0));
  return text;
}

// Builds one request line. `add` joins members with spaces, and which members appear depends on
// the record kind and on whether the body arrived as JSON, as JSON that did not parse, or as a
// form.
std::string RequestLine(const nlohmann::json& record, Names& names) {
  const std::string type = record.value("type", "");
  const std::optional<RecordKind> kind = KindNamed(type);
  std::string members;
  auto add = [&members](const std::string& text) { members += (members.empty() ? "" : " ") + text; };
  // Form fields go through FormField, so bytes that are not UTF-8 come exactly from form_hex;
  // Printable then shows them as \xNN.
  auto field = [&record](const char* name) {
    if (!record.contains("form") || !record.at("form").contains(name)) return std::string("-");
    return Printable(FormField(record, name));
  };
  std::string issued;
  // Only a new-session reply is asked for the issued id.
  const std::string reply = ReplyText(record, kind == RecordKind::NewSession ? &issued : nullptr);

  if (record.contains("json")) {
    const nlohmann::json& body = record.at("json");
    if (kind == RecordKind::Stop) {
      // The empty-object defaults keep Member working when time, fails or speed_limit is missing;
      // the member then prints "-".
      const nlohmann::json time = body.value("time", nlohmann::json::object());
      const nlohmann::json fails = body.value("fails", nlohmann::json::object());
      const nlohmann::json limits = body.value("speed_limit", nlohmann::json::object());
      add(names.Session(body.value("session", "")));
      add("station=" + Member(body, "station"));
      add("stop_type=" + Member(body, "stop_type"));
      add("arrive=" + Member(time, "arrive"));
      add("depart=" + Member(time, "depart"));
      add("dist=" + Member(body, "dist"));
      add("max_speed=" + Member(body, "max_speed"));
      add("limit=" + Member(limits, "min") + ".." + Member(limits, "max"));
      add("overspeed=" + Member(fails, "overspeed"));
      add("kinkyu=" + YesNo(fails, "kinkyu"));
      add("overrun=" + YesNo(fails, "overrun"));
      // The stop graph is summarised by its point count; SummaryPage alone draws the points.
      add("graph=" + (body.contains("stopgraph") && body.at("stopgraph").is_array()
                          ? std::to_string(body.at("stopgraph").size())
                          : std::string("none")));
    } else {
      add("json " + JsonText(body));
    }
    // The key is added after the other members, so it ends the member list.
    if (body.is_object() && body.contains("key") && body.at("key").is_string()) add(names.Key(body.at("key")));
  } else if (record.contains("json_error")) {
    add("body is not JSON: " + record.value("json_error", ""));
  } else {
    if (kind == RecordKind::NewSession) {
      add("line=" + field("line"));
      add("train=" + field("train_num"));
      add("station=" + field("last_station"));
      add("version=" + field("version"));
    } else if (kind == RecordKind::Info) {
      add(names.Session(FormField(record, "session")));
      add("station=" + field("last_station"));
      add("dist=" + field("dist"));
    } else if (kind == RecordKind::End) {
      add(names.Session(FormField(record, "session")));
    } else if (kind != RecordKind::Keycheck) {
      add("fields " + JsonText(record.value("form", nlohmann::json::object())));
    }
    if (record.contains("form") && record.at("form").contains("key")) add(names.Key(FormField(record, "key")));
  }
  // The issued id is registered after this line's own session lookups and printed after the reply,
  // so a new-session line ends like "-> ok session=S1".
  if (!issued.empty()) names.Issued(issued);

  std::string marks;
  if (record.contains("fault")) marks += " [fault " + record.value("fault", "") + "]";
  if (record.contains("notes")) {
    for (const auto& note : record.at("notes")) marks += " [" + JsonText(note) + "]";
  }
  // The number column is padded to at least 5 characters ("#3" becomes "#3   ") and the type
  // column to 12. Longer texts are kept whole and push the rest to the right.
  std::string line = "#" + std::to_string(record.value("n", 0));
  line.resize(std::max<std::size_t>(line.size(), 5), ' ');
  std::string typeColumn = type.empty() ? "(no type)" : Printable(type);
  typeColumn.resize(std::max<std::size_t>(typeColumn.size(), 12), ' ');
  return line + FormattedTime(record) + "  " + typeColumn + members + " -> " + reply +
         (issued.empty() ? "" : " " + names.Session(issued)) + marks;
}

// Known service events get a sentence; any other event name is printed as it stands.
std::string EventLine(const nlohmann::json& record) {
  const std::string event = record.value("event", "");
  std::string text = "---  " + FormattedTime(record) + "  ";
  if (event == "started") return text + "service listening on port " + std::to_string(record.value("port", 0));
  if (event == "refuse_start") return text + "refusing connections";
  if (event == "refuse_end") return text + "accepting connections again";
  if (event == "stopped") return text + "service stopped (" + record.value("reason", "") + ")";
  return text + Printable(event);
}

// Escapes text for HTML element content and for quoted attributes.
std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Formats to one decimal, for SVG coordinates and labels.
std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// Speed over the remaining distance, the stop position at the right; mascon as a bar per point.
std::string StopGraphSvg(const nlohmann::json& graph) {
  // The plot area is 500 wide (kWidth minus kLeft and kRight) and 168 high (kHeight minus kTop and
  // kBottom).
  constexpr double kWidth = 560, kHeight = 220, kLeft = 44, kRight = 16, kTop = 12, kBottom = 40;
  // far, near and top start at 10, 0 and 10, so a graph with no points or only tiny values still
  // has a nonzero range.
  double far = 10, near = 0, top = 10;
  for (const auto& point : graph) {
    const double distance = point.value("distance", 0.0);
    far = std::max(far, distance);
    near = std::min(near, distance);
    top = std::max(top, point.value("speed", 0.0));
  }
  // At least 5 past the stop position is kept on the right, so x(0) never falls on the right edge.
  near = std::min(near, -5.0);
  // A square-root scale of the distance, so that the last metres before the stop position, where
  // the points lie densest, get room of their own.
  auto scale = [](double distance) { return distance < 0 ? -std::sqrt(-distance) : std::sqrt(distance); };
  auto x = [&](double distance) {
    // Maps far to kLeft and near to the right edge. With far 100 and near -25 the scaled span is
    // 10 - (-5) = 15, so x(0) = 44 + 10/15 * 500 ≈ 377.3.
    return kLeft + (scale(far) - scale(distance)) / (scale(far) - scale(near)) * (kWidth - kLeft - kRight);
  };
  // The speed `top` maps to kTop and 0 maps to kHeight - kBottom, which is 180.
  auto y = [&](double speed) { return kTop + (1 - speed / top) * (kHeight - kTop - kBottom); };
  std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' width='" + Number(kWidth) + "' height='" +
                    Number(kHeight) + "' style='background:#fafafa;border:1px solid #ccc'>";
  svg += "<line x1='" + Number(x(0)) + "' y1='" + Number(kTop) + "' x2='" + Number(x(0)) + "' y2='" +
         Number(kHeight - kBottom) + "' stroke='#d33' stroke-dasharray='4 3'/>";
  svg += "<text x='" + Number(x(0) + 3) + "' y='" + Number(kTop + 10) + "' font-size='10' fill='#d33'>0</text>";
  svg += "<text x='4' y='" + Number(kTop + 10) + "' font-size='10'>" + Number(top) + "</text>";
  svg += "<text x='4' y='" + Number(kHeight - kBottom) + "' font-size='10'>0</text>";
  svg += "<text x='" + Number(kLeft) + "' y='" + Number(kHeight - 4) + "' font-size='10'>distance " + Number(far) +
         " → " + Number(near) + " (square-root scale; bars: mascon)</text>";
  std::string line;
  for (const auto& point : graph) {
    const double px = x(point.value("distance", 0.0));
    const double py = y(point.value("speed", 0.0));
    line += Number(px) + "," + Number(py) + " ";
    const int mascon = point.value("mascon", 0);
    const double barTop = kHeight - kBottom + 8;
    svg += "<rect x='" + Number(px - 2) + "' y='" + Number(mascon < 0 ? barTop : barTop - mascon * 2.0) +
           "' width='4' height='" + Number(std::abs(mascon) * 2.0 + 0.5) + "' fill='" +
           (mascon == -9 ? "#d00" : mascon < 0 ? "#e90" : "#393") + "'/>";
    // The tooltip shows the distance and speed values as given, or "null" when a point lacks one.
    svg += "<circle cx='" + Number(px) + "' cy='" + Number(py) + "' r='2.5' fill='#236'><title>d " +
           JsonText(point.value("distance", nlohmann::json())) + ", v " + JsonText(point.value("speed", nlohmann::json())) +
           ", mascon " + std::to_string(mascon) + "</title></circle>";
  }
  // The polyline joins the points in array order and is drawn last, over the bars and circles.
  svg += "<polyline fill='none' stroke='#236' stroke-width='1.5' points='" + line + "'/></svg>";
  return svg;
}

}  // namespace

// Checks bytes strictly as UTF-8. Lead bytes C0, C1 and F5 to FF are rejected outright, each
// continuation byte must match 10xxxxxx, and the decoded value is checked for range. For example,
// E2 82 AC decodes to 0x20AC and passes.
bool IsValidUtf8(const std::string& bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
      code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      code = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the string fails.
    if (i + length > bytes.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, UTF-16 surrogates and code points past U+10FFFF are not UTF-8.
    if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) || code > 0x10FFFF ||
        (code >= 0xD800 && code <= 0xDFFF))
      return false;
    i += length;
  }
  return true;
}

// Writes two lowercase digits per byte, high nibble first; FromHex undoes it.
std::string ToHex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

// Splits on '&', then on the first '=' of each part, so any later '=' stays in the value. A part
// without '=' becomes a field with that name and an empty value. So "a=1&&b" gives a="1", ""=""
// and b="" with two notes. An empty body gives no fields.
std::vector<std::pair<std::string, std::string>> ParseForm(const std::string& body, std::vector<std::string>& notes) {
  std::vector<std::pair<std::string, std::string>> fields;
  if (body.empty()) return fields;
  std::size_t start = 0;
  for (;;) {
    // find returns npos after the last '&'; clamping it to the body size marks the final part.
    const std::size_t end = std::min(body.find('&', start), body.size());
    const std::string part = body.substr(start, end - start);
    const std::size_t equals = part.find('=');
    if (equals == std::string::npos) notes.push_back("form field without '=': " + Printable(part));
    fields.emplace_back(Decode(part.substr(0, equals), notes),
                        equals == std::string::npos ? "" : Decode(part.substr(equals + 1), notes));
    if (end == body.size()) return fields;
    start = end + 1;
  }
}

// For bytes that are not UTF-8, the readable copy keeps ASCII bytes and puts '?' for each byte
// from 0x80 up, while name_hex holds every byte exactly.
void PutBytes(nlohmann::json& object, const std::string& name, const std::string& bytes) {
  if (IsValidUtf8(bytes)) {
    object[name] = bytes;
    return;
  }
  std::string readable;
  for (unsigned char c : bytes) readable += c < 0x80 ? static_cast<char>(c) : '?';
  object[name] = readable;
  object[name + "_hex"] = ToHex(bytes);
}

// form_hex takes precedence because the form copy of such a field has '?' in place of its bytes. A
// form member that is not a string gives "".
std::string FormField(const nlohmann::json& record, const std::string& name) {
  if (record.contains("form_hex") && record.at("form_hex").contains(name))
    return FromHex(record.at("form_hex").at(name).get<std::string>());
  if (record.contains("form") && record.at("form").contains(name) && record.at("form").at(name).is_string())
    return record.at("form").at(name).get<std::string>();
  return "";
}

// One Names table serves the whole run, so key and session numbers agree from line to line.
std::vector<std::string> SummaryLines(const std::vector<nlohmann::json>& records) {
  std::vector<std::string> lines;
  Names names;
  for (const auto& record : records) {
    lines.push_back(record.contains("event") ? EventLine(record) : RequestLine(record, names));
  }
  return lines;
}

// Lines are counted from 1 with empty lines included, so the error names the line in the file.
// Reading stops at the first bad line, and the records read before it stay in `records`.
bool ReadRecords(const std::string& path, std::vector<nlohmann::json>& records, std::string& error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = "cannot open " + path;
    return false;
  }
  std::string line;
  int number = 0;
  while (std::getline(file, line)) {
    ++number;
    if (line.empty()) continue;
    nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
    if (record.is_discarded() || !record.is_object()) {
      error = path + ":" + std::to_string(number) + ": not a JSON object";
      return false;
    }
    records.push_back(std::move(record));
  }
  return true;
}

std::string SummaryPage(const std::vector<nlohmann::json>& records) {
  std::string page =
      "<!DOCTYPE html>\n<html><head><meta charset='utf-8'><title>Local service: received messages</title>"
      // The stop records' lines run to thousands of characters: wrapped, they are read without a
      // scroll bar.
      "<style>body{font-family:sans-serif;margin:1.5em}"
      "pre{font-size:12px;background:#f4f4f4;padding:.8em;white-space:pre-wrap;overflow-wrap:anywhere}"
      "h2{font-size:15px;margin-top:1.4em}</style></head><body>\n<h1>Received messages</h1>\n<pre>";
  // Each line is escaped because summary text can hold <, > and & taken from request bodies.
  for (const std::string& line : SummaryLines(records)) page += Escaped(line) + "\n";
  page += "</pre>\n";
  for (const auto& record : records) {
    // Only stop records with a JSON body whose stopgraph is an array get a graph section.
    if (KindNamed(record.value("type", "")) != RecordKind::Stop || !record.contains("json")) continue;
    const nlohmann::json& body = record.at("json");
    if (!body.contains("stopgraph") || !body.at("stopgraph").is_array()) continue;
    page += "<h2>#" + std::to_string(record.value("n", 0)) + " stop at station " + Escaped(Member(body, "station")) +
            " (" + std::to_string(body.at("stopgraph").size()) + " points, dist " + Escaped(Member(body, "dist")) +
            ")</h2>\n" + StopGraphSvg(body.at("stopgraph")) + "\n";
  }
  return page + "</body></html>\n";
}

}  // namespace local_service
