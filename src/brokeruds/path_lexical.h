// Lexical operations on slash-separated paths (no file system access), beside
// base::CleanPath and base::DirName.
//
//   joinPath("/a", "b/../c") == "/a/c";     joinPath("", "") == "";
//   basePath("/a/b/") == "b";               splitPath("/a/b") == {"/a/", "b"};
#ifndef KORVEL_BROKERUDS_PATH_LEXICAL_H_
#define KORVEL_BROKERUDS_PATH_LEXICAL_H_

#include <string>
#include <string_view>
#include <utility>

namespace korvel::brokeruds {

// Joins the non-empty parts with '/' and cleans the result; "" when both are
// empty.
std::string joinPath(std::string_view a, std::string_view b);
// The last element, trailing separators ignored; "/" for the root, "." for "".
std::string basePath(std::string_view path);
// {directory part up to and including the last '/', last element}.
std::pair<std::string, std::string> splitPath(std::string_view path);
// True when `path` begins with `prefix` followed by one '/', byte for byte
// (letter case included). A prefix that is the root "/" admits nothing.
bool hasDirPrefix(std::string_view path, std::string_view prefix);

}  // namespace korvel::brokeruds

#endif  // KORVEL_BROKERUDS_PATH_LEXICAL_H_
