/*
 * Turns the text of an app manifest into a Manifest, or into one error that says where the text
 * went wrong. parseManifest hands the text to yaml-cpp and the resulting tree to decode, which
 * checks each node's shape before reading it. YAML counts lines from zero, so every message adds
 * one. A failure at any point leaves the output empty, so no caller sees a half-read manifest.
 */
#include "cli/manifest.h"

#include <yaml-cpp/yaml.h>

#include <map>

namespace korvel::cli {

using base::Error;

namespace {

// Words for the error messages. Callers deal with null nodes first, so the default case is reached
// by scalars.
const char* kindName(const YAML::Node& n) {
  switch (n.Type()) {
    case YAML::NodeType::Sequence:
      return "a list";
    case YAML::NodeType::Map:
      return "a mapping";
    default:
      return "a text";
  }
}

// Reads a scalar or null node as text; anything else is an error naming
// `what`. Precondition: `n` is defined.
Error readText(const YAML::Node& n, std::string_view what, std::string* out) {
  if (n.IsNull()) {
    out->clear();
    return Error();
  }
  if (!n.IsScalar())
    return base::Errorf("line {}: {} must be a text, not {}", n.Mark().line + 1, what,
                        kindName(n));
  *out = n.Scalar();
  return Error();
}

Error decode(const YAML::Node& root, Manifest* out) {
  if (!root.IsDefined() || root.IsNull()) return Error();  // empty document
  if (!root.IsMap())
    return base::Errorf("line {}: the manifest must be a mapping, not {}", root.Mark().line + 1,
                        kindName(root));
  // A key given twice is ambiguous: refuse it rather than pick one.
  std::map<std::string, int> seen;
  for (const auto& kv : root) {
    if (!kv.first.IsScalar()) continue;
    const std::string& key = kv.first.Scalar();
    if (auto [it, fresh] = seen.emplace(key, kv.first.Mark().line + 1); !fresh)
      return base::Errorf("line {}: mapping key \"{}\" already defined at line {}",
                          kv.first.Mark().line + 1, key, it->second);
  }
  if (const YAML::Node id = root["id"]; id.IsDefined())
    if (Error err = readText(id, "`id`", &out->id); !err.ok()) return err;
  const YAML::Node actions = root["actions"];
  if (!actions.IsDefined() || actions.IsNull()) return Error();
  if (!actions.IsSequence())
    return base::Errorf("line {}: `actions` must be a list, not {}", actions.Mark().line + 1,
                        kindName(actions));
  for (const YAML::Node& entry : actions) {
    if (entry.IsNull()) continue;
    if (!entry.IsMap())
      return base::Errorf("line {}: an entry of `actions` must be a mapping, not {}",
                          entry.Mark().line + 1, kindName(entry));
    std::string name;
    if (const YAML::Node n = entry["name"]; n.IsDefined())
      if (Error err = readText(n, "an action's `name`", &name); !err.ok()) return err;
    // An entry without a name still adds "", while a null entry was skipped above: entries named
    // Hello, unnamed, null and b give {"Hello", "", "b"}.
    out->action_names.push_back(std::move(name));
  }
  return Error();
}

}  // namespace

bool Manifest::DeclaresAction(std::string_view name) const {
  for (const std::string& a : action_names)
    if (a == name) return true;
  return false;
}

Error parseManifest(const std::string& text, Manifest* out) {
  *out = Manifest{};
  try {
    const YAML::Node root = YAML::Load(text);
    Error err = decode(root, out);
    // decode may have stored `id` before `actions` failed.
    if (!err.ok()) *out = Manifest{};
    return err;
  } catch (const YAML::Exception& e) {
    *out = Manifest{};
    // e.what() repeats the position; msg is the bare complaint.
    if (e.mark.is_null()) return base::Errorf("yaml: {}", e.msg);
    return base::Errorf("yaml: line {}: {}", e.mark.line + 1, e.msg);
  }
}

}  // namespace korvel::cli
