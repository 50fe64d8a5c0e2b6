/*
 * Takes paths apart, joins them and compares them purely as text; only joining normalizes, through
 * base::CleanPath.
 */
#include "brokeruds/path_lexical.h"

#include "base/path.h"

namespace korvel::brokeruds {

std::string joinPath(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  // An empty part must not add a separator: "" and "b" joined with one would give "/b", turning a
  // relative path absolute.
  if (a.empty()) return base::CleanPath(b);
  if (b.empty()) return base::CleanPath(a);
  std::string s(a);
  s.push_back('/');
  s.append(b);
  return base::CleanPath(s);
}

std::string basePath(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return "/";
  size_t i = path.rfind('/');
  return std::string(i == std::string_view::npos ? path : path.substr(i + 1));
}

std::pair<std::string, std::string> splitPath(std::string_view path) {
  size_t i = path.rfind('/');
  if (i == std::string_view::npos) return {"", std::string(path)};
  return {std::string(path.substr(0, i + 1)), std::string(path.substr(i + 1))};
}

bool hasDirPrefix(std::string_view path, std::string_view prefix) {
  // The strict size test keeps the index below in range and rejects a path equal to the prefix;
  // "/ab" fails for prefix "/a" at the 'b'.
  return path.size() > prefix.size() && path.substr(0, prefix.size()) == prefix &&
         path[prefix.size()] == '/';
}

}  // namespace korvel::brokeruds
