#include "platform/posix/registry_json.h"

#include <algorithm>
#include <limits>

#include <boost/json.hpp>

namespace corvane::platform::regtree {

namespace json = boost::json;

namespace {

constexpr std::int64_t kFormat = 2;

// Each key level is an object inside the "keys" array of its parent: two JSON levels per key,
// plus the document around the hive.
constexpr unsigned kMaxJsonDepth = 2 * (kMaxKeyDepth + 1) + 8;

size_t depthOf(const Node& n) {
  size_t deepest = 0;
  for (const auto& k : n.Keys) deepest = std::max(deepest, 1 + depthOf(k));
  return deepest;
}

json::object encodeNode(const Node& n) {
  json::array values;
  for (const auto& v : n.Values) {
    json::object o;
    o["name"] = v.Name;
    if (v.Type == ValueType::String) {
      o["type"] = "REG_SZ";
      o["data"] = v.Text;
    } else {
      o["type"] = "REG_DWORD";
      o["data"] = v.Number;
    }
    values.push_back(std::move(o));
  }
  json::array keys;
  for (const auto& k : n.Keys) keys.push_back(encodeNode(k));
  json::object o;
  o["id"] = n.Id;
  o["name"] = n.Name;
  o["values"] = std::move(values);
  o["keys"] = std::move(keys);
  if (!n.Security.empty()) o["security"] = n.Security;
  return o;
}

struct Decoder {
  std::uint64_t maxId = 0;

  const json::value* member(const json::object& o, std::string_view name) {
    auto it = o.find(name);
    return it == o.end() ? nullptr : &it->value();
  }

  bool uint(const json::value* v, std::uint64_t max, std::uint64_t& out) {
    if (!v) return false;
    if (v->is_uint64()) {
      out = v->get_uint64();
    } else if (v->is_int64() && v->get_int64() >= 0) {
      out = static_cast<std::uint64_t>(v->get_int64());
    } else {
      return false;
    }
    return out <= max;
  }

  bool node(const json::value& jv, Node& n, size_t depth) {
    if (depth > kMaxKeyDepth || !jv.is_object()) return false;
    const auto& o = jv.get_object();
    const json::value* id = member(o, "id");
    const json::value* name = member(o, "name");
    const json::value* values = member(o, "values");
    const json::value* keys = member(o, "keys");
    if (!uint(id, std::numeric_limits<std::uint64_t>::max(), n.Id) || !name || !name->is_string() ||
        !values || !values->is_array() || !keys || !keys->is_array()) {
      return false;
    }
    maxId = std::max(maxId, n.Id);
    n.Name = std::string(name->get_string());
    if (const json::value* security = member(o, "security")) {
      if (!security->is_string()) return false;
      n.Security = std::string(security->get_string());
    }
    for (const auto& jvv : values->get_array()) {
      if (!jvv.is_object()) return false;
      const auto& vo = jvv.get_object();
      const json::value* vname = member(vo, "name");
      const json::value* type = member(vo, "type");
      const json::value* data = member(vo, "data");
      if (!vname || !vname->is_string() || !type || !type->is_string() || !data) return false;
      Value v;
      v.Name = std::string(vname->get_string());
      if (type->get_string() == "REG_SZ" && data->is_string()) {
        v.Type = ValueType::String;
        v.Text = std::string(data->get_string());
      } else if (type->get_string() == "REG_DWORD") {
        std::uint64_t num = 0;
        if (!uint(data, std::numeric_limits<std::uint32_t>::max(), num)) return false;
        v.Type = ValueType::DWord;
        v.Number = static_cast<std::uint32_t>(num);
      } else {
        return false;
      }
      n.Values.push_back(std::move(v));
    }
    for (const auto& jk : keys->get_array()) {
      Node child;
      if (!node(jk, child, depth + 1)) return false;
      n.Keys.push_back(std::move(child));
    }
    // Lookups rely on the order; a file edited by hand may not keep it.
    std::stable_sort(n.Keys.begin(), n.Keys.end(), [](const Node& a, const Node& b) {
      return FoldName(a.Name) < FoldName(b.Name);
    });
    return true;
  }
};

}  // namespace

Result<std::string> EncodeHive(const HiveFile& file) {
  json::object o;
  o["format"] = kFormat;
  o["next_id"] = file.NextId;
  if (file.Hive) {
    if (depthOf(*file.Hive) > kMaxKeyDepth) return fail(errText("anahtar yolu çok derin"));
    o["hive"] = encodeNode(*file.Hive);
  } else {
    o["hive"] = nullptr;
  }
  return json::serialize(o);
}

Result<HiveFile> DecodeHive(std::string_view text) {
  auto bad = [] { return fail(errText("kayıt defteri dosyası bozuk")); };
  boost::system::error_code ec;
  json::parse_options options;
  options.max_depth = kMaxJsonDepth;
  json::value root = json::parse(text, ec, {}, options);
  if (ec || !root.is_object()) return bad();
  const auto& o = root.get_object();
  Decoder d;
  HiveFile f;
  std::uint64_t format = 0;
  auto fit = o.find("format");
  auto nit = o.find("next_id");
  auto hit = o.find("hive");
  if (fit == o.end() || !d.uint(&fit->value(), 1000, format) || format != kFormat) return bad();
  if (nit == o.end() ||
      !d.uint(&nit->value(), std::numeric_limits<std::uint64_t>::max(), f.NextId)) {
    return bad();
  }
  if (hit == o.end()) return bad();
  if (!hit->value().is_null()) {
    f.Hive.emplace();
    if (!d.node(hit->value(), *f.Hive, 0)) return bad();
    // Never hand out an identity twice, whatever the file says.
    f.NextId = std::max(f.NextId, d.maxId + 1);
  }
  return f;
}

}  // namespace corvane::platform::regtree
