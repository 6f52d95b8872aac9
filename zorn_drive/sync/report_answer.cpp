/*
 * Lays a listening-report answer over an existing jResp, setting only the fields whose keys
 * appear. A wrong-typed field or list element is skipped, but decoding continues and the call
 * still fails.
 */
#include "sync/report_answer.h"

#include "base/json_fields.h"
#include "base/text.h"

namespace zorn {

Status DecodeAnswer(const std::string& body, jResp* out) {
  json::Document parsed;
  if (Status s = json::Parse(body, &parsed); !s.ok()) return s;
  const json::Value doc = parsed.root();
  if (!doc.is_object())
    return Status::Corruption("json: cannot decode report answer: not an object");
  Status result;
  // Every member is visited even after an error, so later keys still fill their fields, result
  // keeps the last failure, and a repeated key is laid over again.
  for (const auto [key, value] : doc.members()) {
    if (EqualsIgnoreCase(key, "status")) {
      if (value.is_string())
        out->Status = value.string();
      else if (!value.is_null())
        result = Status::Corruption("json: \"status\" is not a string");
    } else if (EqualsIgnoreCase(key, "listened")) {
      if (value.is_null()) {
        out->Listened.clear();
      } else if (!value.is_array()) {
        result = Status::Corruption("json: \"listened\" is not a list");
      } else {
        out->Listened.clear();
        for (const json::Value id : value.elements()) {
          int64_t n = 0;
          json::DecodeErrors wrong;
          json::detail::DecodeInt(id, n, wrong, "listened");
          // A null element is refused even when DecodeInt reports nothing; e.g. [1,"x",3] leaves
          // Listened {1,3} and returns Corruption.
          if (!id.is_null() && wrong.empty())
            out->Listened.push_back(n);
          else
            result = Status::Corruption("json: \"listened\" holds a non-integer");
        }
      }
    }
  }
  return result;
}

}  // namespace zorn
