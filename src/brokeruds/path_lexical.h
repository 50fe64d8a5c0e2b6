// Lexical operations on slash-separated paths (no file system access).
//
//   cleanPath("/a//b/./c/..") == "/a/b";   cleanPath("") == ".";
//   joinPath("/a", "b/../c") == "/a/c";     joinPath("", "") == "";
//   dirPath("/a/b") == "/a";  basePath("/a/b/") == "b";
//   splitPath("/a/b") == {"/a/", "b"};
//
// cleanPath: repeated separators collapse, "." elements go, ".." removes the
// element before it (and is dropped at the root), no trailing separator except
// on the root itself, and an empty result becomes ".".
#ifndef KORVEL_BROKERUDS_PATH_LEXICAL_H_
#define KORVEL_BROKERUDS_PATH_LEXICAL_H_

#include <string>
#include <string_view>
#include <utility>

namespace korvel::brokeruds {

std::string cleanPath(std::string_view path);
// Joins the non-empty parts with '/' and cleans the result; "" when both are
// empty.
std::string joinPath(std::string_view a, std::string_view b);
// Everything before the last element, cleaned ("." when there is none).
std::string dirPath(std::string_view path);
// The last element, trailing separators ignored; "/" for the root, "." for "".
std::string basePath(std::string_view path);
// {directory part up to and including the last '/', last element}.
std::pair<std::string, std::string> splitPath(std::string_view path);
// True when `path` begins with `prefix` followed by one '/', byte for byte
// (letter case included). A prefix that is the root "/" admits nothing.
bool hasDirPrefix(std::string_view path, std::string_view prefix);

}  // namespace korvel::brokeruds

#endif  // KORVEL_BROKERUDS_PATH_LEXICAL_H_
