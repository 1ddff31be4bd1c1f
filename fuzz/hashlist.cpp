// Hash lists of a release or of the runtime cache, checked against a small
// fixed tree: a list never passes unless each name lies inside the tree and
// its value is that file's digest.
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <cctype>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "base/path.h"
#include "base/json_read.h"
#include "base/strings.h"
#include "dalamud/provision.h"
#include "fuzz/fuzz.h"
#include "sys/digest.h"
#include "sys/dirs.h"
#include "sys/file.h"

namespace fuzz {
namespace {

std::string md5(std::string_view data) {
  sys::Digest d(sys::DigestKind::kMd5);
  d.Update(data);
  return base::HexLower(d.Final());
}

// The tree's files by "/"-separated name, with their digests.
const std::map<std::string, std::string> kFiles = {
    {"a.txt", md5("alpha\n")}, {"sub/b.bin", md5(std::string("\0\1\2", 3))}, {"sub/deep/c", md5("")}};
// Beside the tree, so that a name climbing out would find it and match.
const std::string kOutsideDigest = md5("outside\n");

// A temporary folder holding tree/ and outside.txt, made once per process.
const std::string& treeDir() {
  static const std::string dir = [] {
    const std::string root = ProcessTempDir("hashlist");
    const std::string tree = base::JoinPath({root, "tree"});
    Check(sys::MakeDirAll(base::JoinPath({tree, "sub/deep"}), sys::kSharedDirMode).has_value(), "making the tree");
    Check(sys::WriteFileAll(base::JoinPath({tree, "a.txt"}), "alpha\n").has_value(), "a.txt");
    Check(sys::WriteFileAll(base::JoinPath({tree, "sub/b.bin"}), std::string("\0\1\2", 3)).has_value(), "b.bin");
    Check(sys::WriteFileAll(base::JoinPath({tree, "sub/deep/c"}), "").has_value(), "c");
    Check(sys::WriteFileAll(base::JoinPath({root, "outside.txt"}), "outside\n").has_value(), "outside.txt");
    return tree;
  }();
  return dir;
}

// The name as a path below the tree, "/"-separated, or nullopt when it
// climbs above the tree.
std::optional<std::string> rooted(std::string_view name) {
  std::vector<std::string_view> parts;
  std::string slashed(name);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  std::string_view rest = slashed;
  while (!rest.empty()) {
    const size_t cut = std::min(rest.find('/'), rest.size());
    const std::string_view part = rest.substr(0, cut);
    rest.remove_prefix(std::min(cut + 1, rest.size()));
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
  }
  std::string out;
  for (std::string_view p : parts) out += (out.empty() ? "" : "/") + std::string(p);
  return out;
}

bool equalFold(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

}  // namespace

std::vector<std::string> Seeds() {
  const std::string a = kFiles.at("a.txt"), b = kFiles.at("sub/b.bin"), c = kFiles.at("sub/deep/c");
  std::string upper = b;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(ch));
  return {"{\"a.txt\":\"" + a + "\",\"sub/b.bin\":\"" + upper + "\",\"sub\\\\deep\\\\c\":\"" + c + "\"} trailing",
          "{\"a.txt\":\"" + a + "\",\"sub/../a.txt\":\"" + a + "\",\"/sub\\\\b.bin\":\"" + b + "\"}",
          "{\"../outside.txt\":\"" + kOutsideDigest + "\"}",
          "{\"/../outside.txt\":\"" + kOutsideDigest + "\"}",
          "{\"a.txt\":\"" + a + "\",\"sub\\\\..\\\\..\\\\outside.txt\":\"" + kOutsideDigest + "\"}",
          "{\"a.txt\":\"" + a + "\",\"sub/deep/c\":null}",
          "{\"a.txt\":1}",
          "{}",
          "null",
          "[\"a.txt\",\"" + a + "\"]",
          "{\"a.txt\":\"" + a + "\",\"a.txt\":\"" + b + "\"}",
          "{\"sub\":\"" + c + "\",\"missing\":\"" + a + "\"}",
          "\"" + a + "\""};
}

void One(std::string_view data) {
  const std::string& tree = treeDir();
  if (!dalamud::verifyIntegrityFrom(tree, data)) return;
  auto list = base::DecodeFirstJson(data);
  Check(list.has_value() && list->is_object() && !list->empty(), "a pass without a list of members");
  for (auto it = list->begin(); it != list->end(); ++it) {
    const std::optional<std::string> name = rooted(it.key());
    Check(name.has_value(), "a pass for a name outside the tree");
    const auto file = kFiles.find(*name);
    Check(file != kFiles.end(), "a pass for a name that is no file of the tree");
    Check(it->is_string() && equalFold(it->get<std::string>(), file->second), "a pass for a wrong digest");
  }
}

}  // namespace fuzz
