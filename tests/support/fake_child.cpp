// A stand-in for the programs the launcher starts (the game client, the
// official launcher, the injector). It records how it was started as JSON:
// its arguments, raw command line, working folder, tick count and selected
// environment variables, to the file named by FAKE_CHILD_RECORD, or else to
// "<its own path>.record.json". Then, as told by the environment:
//   FAKE_CHILD_STDOUT   text to print on stdout
//   FAKE_CHILD_STDOUT_FILE file whose bytes are printed after that (for
//                       output longer than a variable can hold)
//   FAKE_CHILD_SLEEP_MS milliseconds to wait before exiting
//   FAKE_CHILD_EXIT     exit code (default 0)
//   FAKE_CHILD_ENV      comma-separated names of variables to record
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include <iterator>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>
#else
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
std::string narrow(const wchar_t* s) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, s, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, s, -1, out.data(), n, nullptr, nullptr);
  return out;
}
std::string env(const char* name) {
  std::wstring wname(name, name + std::char_traits<char>::length(name));
  wchar_t buf[32768];
  const DWORD n = GetEnvironmentVariableW(wname.c_str(), buf, 32768);
  return n == 0 || n >= 32768 ? std::string() : narrow(buf);
}
#else
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}
#endif

}  // namespace

int main(int argc, char** argv) {
  nlohmann::json record;
  std::vector<std::string> args;
  std::string self;
#ifdef _WIN32
  (void)argc;
  (void)argv;
  int n = 0;
  wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &n);
  for (int i = 1; i < n; ++i) args.push_back(narrow(wargv[i]));
  record["cmdline"] = narrow(GetCommandLineW());
  record["tick"] = static_cast<uint64_t>(GetTickCount());
  wchar_t path[MAX_PATH * 4];
  GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
  self = narrow(path);
  wchar_t cwd[MAX_PATH * 4];
  GetCurrentDirectoryW(MAX_PATH * 4, cwd);
  record["cwd"] = narrow(cwd);
  record["stdin_console"] = GetFileType(GetStdHandle(STD_INPUT_HANDLE)) == FILE_TYPE_CHAR;
#else
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  self = std::filesystem::canonical("/proc/self/exe").string();
  record["cwd"] = std::filesystem::current_path().string();
  record["tick"] = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
#endif
  record["args"] = args;
#ifdef _WIN32
  record["pid"] = static_cast<uint64_t>(GetCurrentProcessId());
#else
  record["pid"] = static_cast<uint64_t>(getpid());
#endif
  record["self"] = self;
  nlohmann::json vars = nlohmann::json::object();
  std::string names = env("FAKE_CHILD_ENV");
  for (size_t start = 0; start < names.size();) {
    size_t comma = names.find(',', start);
    if (comma == std::string::npos) comma = names.size();
    const std::string name = names.substr(start, comma - start);
    if (!name.empty()) vars[name] = env(name.c_str());
    start = comma + 1;
  }
  record["env"] = vars;
  // stdin is expected to be the null device: reading gives its end at once.
  record["stdin_eof"] = std::fgetc(stdin) == EOF;

  std::string out = env("FAKE_CHILD_RECORD");
  if (out.empty()) out = self + ".record.json";
  {
    const std::string tmp = out + ".tmp";
    std::ofstream f(std::filesystem::u8path(tmp), std::ios::binary | std::ios::trunc);
    f << record.dump();
    f.close();
    std::error_code ec;
    std::filesystem::rename(std::filesystem::u8path(tmp), std::filesystem::u8path(out), ec);
  }
  std::string text = env("FAKE_CHILD_STDOUT");
  if (const std::string file = env("FAKE_CHILD_STDOUT_FILE"); !file.empty()) {
    std::ifstream in(std::filesystem::u8path(file), std::ios::binary);
    text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (!text.empty()) {
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);  // the text is passed on byte for byte
#endif
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }
  const std::string sleepMs = env("FAKE_CHILD_SLEEP_MS");
  if (!sleepMs.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(sleepMs.c_str())));
  const std::string code = env("FAKE_CHILD_EXIT");
  return code.empty() ? 0 : std::atoi(code.c_str());
}
