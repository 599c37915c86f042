#include "platform/registry_tree.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <utf8proc.h>

#include "common/gofmt.h"
#include "common/utf8.h"

namespace corvane::platform::regtree {

std::string FoldName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  while (!name.empty()) {
    auto [rune, width] = utf8::DecodeRune(name);
    utf8::AppendRune(out,
                     static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(rune))));
    name.remove_prefix(static_cast<size_t>(width));
  }
  return out;
}

bool SameName(std::string_view a, std::string_view b) {
  return FoldName(a) == FoldName(b);
}

namespace {

enum class Hive { Machine, Users };

Node& hiveNode(Tree& t, Hive h) {
  return h == Hive::Machine ? t.Machine : t.Users;
}
const Node& hiveNode(const Tree& t, Hive h) {
  return h == Hive::Machine ? t.Machine : t.Users;
}

// Position of the child named `name` in the ordered list, or where it would go.
std::vector<Node>::const_iterator childPos(const std::vector<Node>& keys,
                                           const std::string& folded) {
  return std::lower_bound(keys.begin(), keys.end(), folded,
                          [](const Node& n, const std::string& f) { return FoldName(n.Name) < f; });
}

const Node* findChild(const Node& parent, std::string_view name) {
  std::string folded = FoldName(name);
  auto it = childPos(parent.Keys, folded);
  if (it != parent.Keys.end() && FoldName(it->Name) == folded) return &*it;
  return nullptr;
}

const Node* findNode(const Tree& t, Hive h, const std::vector<std::string>& path) {
  const Node* n = &hiveNode(t, h);
  for (const auto& part : path) {
    n = findChild(*n, part);
    if (!n) return nullptr;
  }
  return n;
}

Node* findNode(Tree& t, Hive h, const std::vector<std::string>& path) {
  return const_cast<Node*>(findNode(std::as_const(t), h, path));
}

Node& createNode(Tree& t, Hive h, const std::vector<std::string>& path) {
  Node* n = &hiveNode(t, h);
  for (const auto& part : path) {
    std::string folded = FoldName(part);
    auto pos = childPos(n->Keys, folded);
    auto idx = static_cast<size_t>(pos - n->Keys.begin());
    if (pos == n->Keys.end() || FoldName(pos->Name) != folded) {
      n->Keys.insert(n->Keys.begin() + static_cast<std::ptrdiff_t>(idx),
                     Node{t.NextId++, part, {}, {}, {}});
    }
    n = &n->Keys[idx];
  }
  return *n;
}

const Value* findValue(const Node& n, std::string_view name) {
  for (const auto& v : n.Values) {
    if (SameName(v.Name, name)) return &v;
  }
  return nullptr;
}

Error invalidText(std::string_view s) {
  if (s.find('\0') != std::string_view::npos) return errText("metin NUL karakteri içeriyor");
  if (!utf8::Valid(s)) return errText("metin geçerli utf-8 değil");
  return {};
}

// A key path split at backslashes; empty parts (leading, trailing or doubled backslashes) are
// refused rather than guessed at.
Result<std::vector<std::string>> splitPath(std::string_view path) {
  std::vector<std::string> parts;
  if (path.empty()) return parts;
  if (Error e = invalidText(path)) return fail(wrapErr("geçersiz anahtar yolu", e));
  size_t start = 0;
  while (true) {
    size_t end = path.find('\\', start);
    std::string_view part = path.substr(start, end == std::string_view::npos ? end : end - start);
    if (part.empty())
      return fail(errText(fmt::format("geçersiz anahtar yolu {}", gofmt::Quote(path))));
    parts.emplace_back(part);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

std::string displayPath(RegRoot root, std::string_view path) {
  std::string s(RootName(root));
  if (!path.empty()) {
    s += '\\';
    s += path;
  }
  return s;
}

// Where a key handle points: the hive, the full path below it (for HKCU the user's SID first),
// and the identity of the key it was opened on. Root handles (a hive, or the current user's
// hive) have no identity and always exist, as on Windows.
struct KeyRef {
  Hive hive = Hive::Machine;
  std::vector<std::string> path;
  bool isRoot = false;
  std::uint64_t id = 0;
  std::string display;
  RegAccess access = RegAccess::Read;
};

class TreeKey final : public RegistryKey {
 public:
  TreeKey(std::shared_ptr<Store> store, KeyRef ref)
      : store_(std::move(store)), ref_(std::move(ref)) {}

  Result<std::string> GetString(std::string_view name) override {
    std::string out;
    Error e = readValue(name, [&](const Value& v) -> Error {
      if (v.Type != ValueType::String) return ErrUnexpectedType();
      out = v.Text;
      return {};
    });
    if (e) return fail(e);
    return out;
  }

  Result<std::uint32_t> GetDWord(std::string_view name) override {
    std::uint32_t out = 0;
    Error e = readValue(name, [&](const Value& v) -> Error {
      if (v.Type != ValueType::DWord) return ErrUnexpectedType();
      out = v.Number;
      return {};
    });
    if (e) return fail(e);
    return out;
  }

  Error SetString(std::string_view name, std::string_view value) override {
    if (Error e = invalidText(name)) return valueErr("yazılamadı", name, e);
    if (Error e = invalidText(value)) return valueErr("yazılamadı", name, e);
    return writeValue(name, Value{std::string(name), ValueType::String, std::string(value), 0});
  }

  Error SetDWord(std::string_view name, std::uint32_t value) override {
    if (Error e = invalidText(name)) return valueErr("yazılamadı", name, e);
    return writeValue(name, Value{std::string(name), ValueType::DWord, {}, value});
  }

  Error DeleteValue(std::string_view name) override {
    if (!HasAccess(ref_.access, RegAccess::Write))
      return valueErr("silinemedi", name, ErrAccessDenied());
    Error e = store_->Update([&](Tree& t) -> Error {
      auto node = resolve(t);
      if (!node) return node.error();
      if (!*node) return ErrNotExist();
      auto& values = (*node)->Values;
      auto it = std::find_if(values.begin(), values.end(),
                             [&](const Value& v) { return SameName(v.Name, name); });
      if (it == values.end()) return ErrNotExist();
      values.erase(it);
      return {};
    });
    return e ? valueErr("silinemedi", name, e) : Error{};
  }

  Result<std::vector<std::string>> SubKeyNames() override {
    if (!HasAccess(ref_.access, RegAccess::Read)) return fail(keyErr(ErrAccessDenied()));
    std::vector<std::string> names;
    Error e = store_->View([&](const Tree& t) -> Error {
      auto node = resolve(t);
      if (!node) return node.error();
      if (*node) {
        for (const auto& k : (*node)->Keys) names.push_back(k.Name);
      }
      return {};
    });
    if (e) return fail(keyErr(e));
    return names;
  }

 private:
  // The node behind the handle; null for a root handle whose hive is not there yet (the current
  // user's hive before anything was written to it), which reads as an empty key.
  Result<const Node*> resolve(const Tree& t) const {
    const Node* n = findNode(t, ref_.hive, ref_.path);
    if (ref_.isRoot) return n;
    if (!n || n->Id != ref_.id) return fail(ErrKeyDeleted());
    return n;
  }
  Result<Node*> resolve(Tree& t) const {
    auto n = resolve(std::as_const(t));
    if (!n) return fail(n.error());
    return const_cast<Node*>(*n);
  }

  Error readValue(std::string_view name, const std::function<Error(const Value&)>& take) {
    if (!HasAccess(ref_.access, RegAccess::Read))
      return valueErr("okunamadı", name, ErrAccessDenied());
    Error e = store_->View([&](const Tree& t) -> Error {
      auto node = resolve(t);
      if (!node) return node.error();
      const Value* v = *node ? findValue(**node, name) : nullptr;
      if (!v) return ErrNotExist();
      return take(*v);
    });
    return e ? valueErr("okunamadı", name, e) : Error{};
  }

  Error writeValue(std::string_view name, Value value) {
    if (!HasAccess(ref_.access, RegAccess::Write))
      return valueErr("yazılamadı", name, ErrAccessDenied());
    Error e = store_->Update([&](Tree& t) -> Error {
      auto node = resolve(t);
      if (!node) return node.error();
      Node* n = *node ? *node : &createNode(t, ref_.hive, ref_.path);
      for (auto& v : n->Values) {
        if (SameName(v.Name, name)) {
          value.Name = v.Name;  // the registry keeps the name as first written
          v = std::move(value);
          return {};
        }
      }
      n->Values.push_back(std::move(value));
      return {};
    });
    return e ? valueErr("yazılamadı", name, e) : Error{};
  }

  Error valueErr(std::string_view what, std::string_view name, Error cause) const {
    return wrapErr(
        fmt::format("kayıt defteri değeri {} {}\\{}", what, ref_.display, gofmt::Quote(name)),
        std::move(cause));
  }
  Error keyErr(Error cause) const {
    return wrapErr(fmt::format("kayıt defteri anahtarı okunamadı {}", ref_.display),
                   std::move(cause));
  }

  std::shared_ptr<Store> store_;
  KeyRef ref_;
};

class TreeRegistry final : public Registry {
 public:
  TreeRegistry(std::shared_ptr<Store> store, std::string sid)
      : store_(std::move(store)), sid_(std::move(sid)) {}

  Result<RegistryKeyPtr> OpenKey(RegRoot root, std::string_view path, RegAccess access) override {
    auto ref = makeRef(root, path, access);
    if (!ref) return fail(wrapErr(openText(root, path), ref.error()));
    Error e = store_->View([&](const Tree& t) -> Error {
      if (ref->isRoot) return {};
      const Node* n = findNode(t, ref->hive, ref->path);
      if (!n) return ErrNotExist();
      ref->id = n->Id;
      return {};
    });
    if (e) return fail(wrapErr(openText(root, path), e));
    return std::make_unique<TreeKey>(store_, std::move(*ref));
  }

  Result<RegistryKeyPtr> CreateKey(RegRoot root, std::string_view path, RegAccess access) override {
    auto ref = makeRef(root, path, access);
    auto text = [&] {
      return fmt::format("kayıt defteri anahtarı oluşturulamadı {}", displayPath(root, path));
    };
    if (!ref) return fail(wrapErr(text(), ref.error()));
    if (!ref->isRoot) {
      Error e = store_->Update([&](Tree& t) -> Error {
        ref->id = createNode(t, ref->hive, ref->path).Id;
        return {};
      });
      if (e) return fail(wrapErr(text(), e));
    }
    return std::make_unique<TreeKey>(store_, std::move(*ref));
  }

  Result<RegistryKeyPtr> CreateNewKey(RegRoot root, std::string_view path,
                                      RegAccess access) override {
    auto ref = makeRef(root, path, access);
    auto text = [&] {
      return fmt::format("kayıt defteri anahtarı oluşturulamadı {}", displayPath(root, path));
    };
    if (!ref) return fail(wrapErr(text(), ref.error()));
    if (ref->isRoot) return fail(wrapErr(text(), ErrKeyExists()));
    Error e = store_->Update([&](Tree& t) -> Error {
      if (findNode(t, ref->hive, ref->path)) return ErrKeyExists();
      ref->id = createNode(t, ref->hive, ref->path).Id;
      return {};
    });
    if (e) return fail(wrapErr(text(), e));
    return std::make_unique<TreeKey>(store_, std::move(*ref));
  }

  Error SetKeySecurity(RegRoot root, std::string_view path, std::string_view sddl) override {
    auto ref = makeRef(root, path, RegAccess::ReadWrite);
    auto text = [&] {
      return fmt::format("kayıt defteri anahtarının hakları ayarlanamadı {}",
                         displayPath(root, path));
    };
    if (!ref) return wrapErr(text(), ref.error());
    if (ref->isRoot || sddl.empty()) return wrapErr(text(), errText("geçersiz istek"));
    Error e = store_->Update([&](Tree& t) -> Error {
      Node* n = findNode(t, ref->hive, ref->path);
      if (!n) return ErrNotExist();
      n->Security = std::string(sddl);
      return {};
    });
    return e ? wrapErr(text(), e) : Error{};
  }

  Result<std::string> KeySecurity(RegRoot root, std::string_view path) override {
    auto ref = makeRef(root, path, RegAccess::Read);
    auto text = [&] {
      return fmt::format("kayıt defteri anahtarının hakları okunamadı {}", displayPath(root, path));
    };
    if (!ref) return fail(wrapErr(text(), ref.error()));
    std::string security;
    Error e = store_->View([&](const Tree& t) -> Error {
      if (ref->isRoot) return {};
      const Node* n = findNode(t, ref->hive, ref->path);
      if (!n) return ErrNotExist();
      security = n->Security;
      return {};
    });
    if (e) return fail(wrapErr(text(), e));
    return security;
  }

  Error DeleteKey(RegRoot root, std::string_view path) override {
    auto text = [&] {
      return fmt::format("kayıt defteri anahtarı silinemedi {}", displayPath(root, path));
    };
    auto ref = makeRef(root, path, RegAccess::ReadWrite);
    if (!ref) return wrapErr(text(), ref.error());
    if (ref->isRoot) return wrapErr(text(), errText("kök anahtar silinemez"));
    Error e = store_->Update([&](Tree& t) -> Error {
      std::vector<std::string> parentPath(ref->path.begin(), ref->path.end() - 1);
      Node* parent = findNode(t, ref->hive, parentPath);
      if (!parent) return ErrNotExist();
      std::string folded = FoldName(ref->path.back());
      auto it = std::find_if(parent->Keys.begin(), parent->Keys.end(),
                             [&](const Node& n) { return FoldName(n.Name) == folded; });
      if (it == parent->Keys.end()) return ErrNotExist();
      parent->Keys.erase(it);
      return {};
    });
    return e ? wrapErr(text(), e) : Error{};
  }

 private:
  static std::string openText(RegRoot root, std::string_view path) {
    return fmt::format("kayıt defteri anahtarı açılamadı {}", displayPath(root, path));
  }

  Result<KeyRef> makeRef(RegRoot root, std::string_view path, RegAccess access) const {
    auto parts = splitPath(path);
    if (!parts) return fail(parts.error());
    KeyRef ref;
    ref.access = access;
    ref.display = displayPath(root, path);
    ref.hive = root == RegRoot::HKLM ? Hive::Machine : Hive::Users;
    ref.isRoot = parts->empty();
    if (root == RegRoot::HKCU) parts->insert(parts->begin(), sid_);
    if (parts->size() > kMaxKeyDepth) return fail(errText("anahtar yolu çok derin"));
    ref.path = std::move(*parts);
    return ref;
  }

  std::shared_ptr<Store> store_;
  std::string sid_;
};

}  // namespace

std::unique_ptr<Registry> NewTreeRegistry(std::shared_ptr<Store> store,
                                          std::string currentUserSid) {
  return std::make_unique<TreeRegistry>(std::move(store), std::move(currentUserSid));
}

}  // namespace corvane::platform::regtree
