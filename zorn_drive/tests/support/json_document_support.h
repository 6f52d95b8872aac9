// A parsed document turned into the document layer's value, so that tests and fuzz targets
// can hold the drive's parser to the document layer's reading of the same text.
#pragma once

#include "base/json_document.h"
#include "base/json_fields.h"

namespace zorn::json {

inline Json ToLibraryValue(Value v) {
  switch (v.type()) {
    case Type::kNull:
      return nullptr;
    case Type::kBool:
      return v.boolean();
    case Type::kString:
      return std::string(v.string());
    case Type::kInt:
      return v.int_value();
    case Type::kUint:
      return v.uint_value();
    case Type::kDouble:
      return v.number();
    case Type::kArray: {
      Json out = Json::array();
      for (const Value item : v.elements()) out.push_back(ToLibraryValue(item));
      return out;
    }
    case Type::kObject: {
      // Appended as they come, without the object's own search for the key: a key the
      // parser gave twice shows as twice in the dump.
      Json out = Json::object();
      auto& members = out.get_ref<Json::object_t&>();
      for (const auto [key, item] : v.members())
        members.Json::object_t::Container::emplace_back(std::string(key), ToLibraryValue(item));
      return out;
    }
  }
  return nullptr;
}

}  // namespace zorn::json
