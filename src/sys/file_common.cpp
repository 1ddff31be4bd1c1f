/*
 * Builds the whole-file helpers on File alone, so they hold no system calls of their own. Reading
 * loops until File::Read returns 0; both writers share writeWhole and differ in how the file is
 * created and whether it is synced.
 */
#include "sys/file.h"

namespace sys {

const base::Error ErrInUse("file in use by another program");

base::Result<std::string> ReadFileAll(std::string_view path) {
  auto file = File::Open(path);
  if (!file) return base::Fail(file.error());
  std::string data;
  char buf[64 * 1024];
  for (;;) {
    auto n = file->Read(buf);
    if (!n) return base::Fail(n.error());
    if (*n == 0) break;
    // Only the n bytes just read are valid; a read may fill less than the buffer.
    data.append(buf, *n);
  }
  return data;
}

namespace {

// On failure the file is closed by its destructor; the first error is the
// one reported.
base::Status writeWhole(base::Result<File> file, std::string_view data, bool sync) {
  // Takes the result of opening as it is, so a failed open passes through here.
  if (!file) return base::Fail(file.error());
  if (auto st = file->Write(data); !st) return st;
  if (sync) {
    if (auto st = file->Sync(); !st) return st;
  }
  // Closed explicitly because the destructor would swallow an error that shows only now.
  return file->Close();
}

}  // namespace

base::Status WriteFileAll(std::string_view path, std::string_view data) {
  return writeWhole(File::Create(path, 0644), data, false);
}

base::Status WritePrivateFile(std::string_view path, std::string_view data) {
  return writeWhole(File::CreatePrivate(path), data, true);
}

}  // namespace sys
