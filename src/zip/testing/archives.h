// What the zip package's tests share: the tree an extraction left, the
// bytes of a file, bytes that deflate poorly, entries whose headers lie, and
// the check of an extraction that must fail.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/path.h"
#include "sys/file.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_writer.h"
#include "zip/extract.h"
#include "zip/reader.h"

namespace zip::ziptest {

using testsupport::TempDir;
using testsupport::ZipEntryOptions;
using testsupport::ZipMethod;
using testsupport::ZipWriter;

// Every file and folder below root, "/"-separated, folders with a trailing "/".
inline std::vector<std::string> listTree(const std::string& root) {
  std::vector<std::string> out;
  std::error_code ec;
  const auto base = base::FsPath(root);
  for (auto it = std::filesystem::recursive_directory_iterator(base, ec); !ec && it != decltype(it)(); it.increment(ec)) {
    std::string rel = base::PathText(std::filesystem::relative(it->path(), base));
    std::replace(rel.begin(), rel.end(), '\\', '/');
    out.push_back(it->is_directory() ? rel + "/" : rel);
  }
  std::sort(out.begin(), out.end());
  return out;
}

inline std::string readFile(const std::string& path) {
  auto data = sys::ReadFileAll(path);
  return data ? *data : "<unreadable: " + data.error().Text() + ">";
}

// Pseudo-random bytes that deflate poorly, so entries span many buffers.
inline std::string noise(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  for (char& c : s) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  return s;
}

// An entry whose headers state this CRC-32 and size, whatever its data.
inline ZipEntryOptions lying(std::optional<uint32_t> crc, std::optional<uint64_t> size, ZipMethod m = ZipMethod::Deflated) {
  ZipEntryOptions o;
  o.method = m;
  o.crc = crc;
  o.uncompressedSize = size;
  return o;
}

// An archive whose extraction fails: how it is built, the error, and what
// the destination holds afterwards.
struct Failure {
  const char* label;
  std::function<void(ZipWriter&)> build;
  std::string error;
  std::vector<std::string> tree;  // what the destination holds afterwards
  const base::Error* kind = &ErrFormat;
};

inline void PrintTo(const Failure& f, std::ostream* os) { *os << f.label; }

// The error is the first failing entry's, and of the files only its own
// is gone.
inline void ExpectFailure(const Failure& failure) {
  TempDir tmp;
  ZipWriter zip;
  failure.build(zip);
  zip.WriteTo(tmp.Join("a.zip"));
  auto s = Extract(tmp.Join("a.zip"), tmp.Join("dest"));
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Text(), failure.error);
  EXPECT_TRUE(base::Is(s.error(), *failure.kind));
  EXPECT_EQ(listTree(tmp.Join("dest")), failure.tree);
}

}  // namespace zip::ziptest
