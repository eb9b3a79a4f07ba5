/*
 * Turns parsed JSON nodes into the tray's records. Each reader fills a local record through a
 * table of fields, in which an entry gives the key, what its absence means and a function that
 * converts the value and stores it. read_record is handed the table, and read_tray_info calls
 * read_recent for each item of its list. The first failure comes back as the error in place of a
 * record, so callers don't get one that is half filled.
 */
#include "tray_info.h"

#include "args.h"
#include "json_node.h"

namespace tolvar {
Result<Recent> read_recent(const JsonNode& node) {
  Recent r;
  using A = RecordField::Absent;
  // The functions hold references to the local record, so this table must not outlive the call.
  const std::vector<RecordField> fields = {
      {"id", A::refused, [&](const JsonNode& v) { return read_into(read_i64(v), r.id); }},
      {"label", A::refused, [&](const JsonNode& v) { return read_into(read_text(v), r.label); }},
  };
  if (auto s = read_record(node, "Recent", fields, true); !s)
    return Result<Recent>::fail(s.error());
  return r;
}

Result<TrayInfo> read_tray_info(const JsonNode& node) {
  TrayInfo t;
  using A = RecordField::Absent;
  const std::vector<RecordField> fields = {
      {"running", A::refused,
       [&](const JsonNode& v) { return read_into(read_boolean(v), t.running); }},
      {"tooltip", A::refused,
       [&](const JsonNode& v) { return read_into(read_text(v), t.tooltip); }},
      // Only absence means empty; null is refused like any other wrong type.
      {"status", A::empty, [&](const JsonNode& v) { return read_into(read_text(v), t.status); }},
      {"recent", A::refused,
       [&](const JsonNode& v) -> Status {
         if (v.kind != JsonNode::Kind::array)
           return Status::fail(reason::invalid_type(v, "a sequence"));
         t.recent.clear();
         for (const JsonNode& item : v.items) {
           // One bad entry refuses the whole picture, with that entry's own reason; an empty array
           // passes and leaves the list empty.
           auto one = read_recent(item);
           if (!one) return Status::fail(one.error());
           t.recent.push_back(std::move(one).value());
         }
         return ok_status();
       }},
      {"keepInTray", A::refused,
       [&](const JsonNode& v) { return read_into(read_boolean(v), t.keepInTray); }},
  };
  if (auto s = read_record(node, "TrayInfo", fields, true); !s)
    return Result<TrayInfo>::fail(s.error());
  return t;
}

}  // namespace tolvar
