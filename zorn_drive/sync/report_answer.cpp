#include "sync/report_answer.h"

#include "base/json_fields.h"
#include "base/text.h"

namespace zorn {

Status DecodeAnswer(const std::string& body, jResp* out) {
  json::Json doc;
  if (Status s = json::Parse(body, &doc); !s.ok()) return s;
  if (!doc.is_object())
    return Status::Corruption("json: cannot decode report answer: not an object");
  Status result;
  for (const auto& [key, value] : doc.items()) {
    if (EqualsIgnoreCase(key, "status")) {
      if (value.is_string())
        out->Status = value.get<std::string>();
      else if (!value.is_null())
        result = Status::Corruption("json: \"status\" is not a string");
    } else if (EqualsIgnoreCase(key, "listened")) {
      if (value.is_null()) {
        out->Listened.clear();
      } else if (!value.is_array()) {
        result = Status::Corruption("json: \"listened\" is not a list");
      } else {
        out->Listened.clear();
        for (const auto& id : value)
          if (id.is_number_integer())
            out->Listened.push_back(id.get<int64_t>());
          else
            result = Status::Corruption("json: \"listened\" holds a non-integer");
      }
    }
  }
  return result;
}

}  // namespace zorn
