/*
 * Parses a manifest as YAML and returns a JSON verdict, admitted or refused. Text that does not
 * parse or is not a mapping is refused at once. Otherwise the checks on id, agent.ref and the
 * action entries add to one list, so a single answer reports all the problems they find.
 */
#include "manifest_verdict.h"

#include <yaml-cpp/yaml.h>

#include <exception>
#include <vector>

#include "base/json.h"

namespace korvel::standin {
namespace json = base::json;

namespace {

struct BindError {
  std::string category;
  std::string name;
  std::string reason;
};

// The scalar text at `node`, or "" when it is absent, null or not a scalar.
std::string scalarOf(const YAML::Node& node) {
  if (!node || !node.IsScalar()) return "";
  return node.Scalar();
}

std::string refusedBody(std::string_view block_reason, std::string_view message,
                        const std::vector<BindError>& errors) {
  json::ObjectWriter w;
  w.Bool("isAdmitted", false).String("blockReason", block_reason).String("message", message);
  // bindErrors is left out when the list is empty, as for an unreadable manifest.
  if (!errors.empty()) {
    std::string list = "[";
    for (size_t i = 0; i < errors.size(); ++i) {
      if (i > 0) list += ',';
      json::ObjectWriter e;
      e.String("category", errors[i].category)
          .String("name", errors[i].name)
          .String("reason", errors[i].reason);
      list += e.Finish();
    }
    list += ']';
    w.Raw("bindErrors", list);
  }
  return w.Finish();
}

}  // namespace

std::string VerdictBodyFor(std::string_view manifest_yaml) {
  YAML::Node doc;
  try {
    doc = YAML::Load(std::string(manifest_yaml));
  } catch (const std::exception& e) {
    return refusedBody("manifest_unreadable",
                       std::string("app.yaml is not valid YAML: ") + e.what(), {});
  }
  // Through a const node, operator[] looks a key up without adding it to the map; a missing key
  // gives a node that tests false.
  const YAML::Node& root = doc;
  // An empty manifest loads as a null node and is refused here too.
  if (!root.IsMap())
    return refusedBody("manifest_unreadable", "app.yaml is not a YAML mapping", {});

  std::vector<BindError> errors;
  if (scalarOf(root["id"]).empty())
    errors.push_back({"manifest", "id", "the manifest has no id"});

  const YAML::Node agent = root["agent"];
  // The IsMap test comes first because yaml-cpp throws when a scalar is indexed by key, and this
  // code is outside the try block. The action entries below are tested the same way.
  std::string ref = agent && agent.IsMap() ? scalarOf(agent["ref"]) : "";
  // An unreplaced placeholder counts as missing, but is reported under its own text, whereas an
  // empty ref is reported as "agent.ref".
  if (ref.empty() || ref == kAgentPlaceholder)
    errors.push_back({"agent", ref.empty() ? "agent.ref" : ref,
                      "names no agent in this workspace\n"
                      "set agent.ref to an agent this app works for"});

  const YAML::Node actions = root["actions"];
  // Actions are optional: a missing or non-sequence value adds no error. Indexes count from 0, so
  // a nameless second entry is reported as "actions[1]".
  if (actions && actions.IsSequence()) {
    for (size_t i = 0; i < actions.size(); ++i) {
      const YAML::Node entry = actions[i];
      if (!entry.IsMap() || scalarOf(entry["name"]).empty())
        errors.push_back({"action", "actions[" + std::to_string(i) + "]",
                          "an action entry needs a name"});
    }
  }

  if (!errors.empty()) {
    // One error reads "1 reference in the manifest did not bind", two read "2 references in the
    // manifest did not bind".
    std::string message = std::to_string(errors.size()) +
                           (errors.size() == 1 ? " reference" : " references") +
                           " in the manifest did not bind";
    return refusedBody("bind_failed", message, errors);
  }
  json::ObjectWriter w;
  w.Bool("isAdmitted", true).String("message", "every reference in the manifest bound");
  return w.Finish();
}

}  // namespace korvel::standin
