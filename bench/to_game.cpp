// to_game store APPDATA GAMEPATH USER PASS SECRET
//   writes the settings store a player with automatic login has: the game
//   folder and one account with its password and one-time code secret
//   (both under DPAPI, by the launcher's own store code) and "autoLogin":
//   true, and a copy of it beside it ("config.bench").
// to_game run ROUNDS APPDATA NAME EXE ARGS [NAME EXE ARGS]...
//   starts each program in turn (A B A B ..., after one start of each that
//   is not counted), with the store put back from its copy first, and times
//   it from CreateProcessW to the start of the stand-in game
//   (stand_in_game.cpp). Prints "start I NAME" right before each start and
//   "end I NAME MS" once the program has ended, so that whoever reads the
//   lines can tell the fake services' answers of one start from another's.
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/utf.h"
#include "quiet_start.h"
#include "build_settings.h"
#include "config/config.h"

namespace {

// Safety nets: a start that never gets there fails the run.
constexpr DWORD kGameLimitMs = 60000;
constexpr DWORD kGameAfterEndLimitMs = 10000;
constexpr DWORD kEndLimitMs = 30000;

std::string scramble(std::string text) {
  const std::string_view key = build::kStoreKey;
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(text[i] ^ key[i % key.size()]);
  return text;
}

std::string readFile(const std::wstring& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool writeFile(const std::wstring& path, const std::string& bytes) {
  std::ofstream out(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out);
}

std::wstring storePath(const std::wstring& appData) { return appData + L"\\kestrune\\config"; }

int store(wchar_t** argv) {
  SetEnvironmentVariableW(L"AppData", argv[2]);
  const std::string user = base::Narrow(argv[4]);
  const std::string pass = base::Narrow(argv[5]);
  config::Config c{.GamePath = base::Narrow(argv[3]), .User = user, .Pass = pass};
  c.Accounts.push_back({.User = user, .Pass = pass, .OtpSecret = base::Narrow(argv[6])});
  if (auto saved = config::Save(c); !saved) {
    std::fprintf(stderr, "store: %s\n", saved.error().Text().c_str());
    return 1;
  }
  // The choice itself, written as the launcher writes it, whichever build
  // of the store code this program has.
  const std::wstring path = storePath(argv[2]);
  auto raw = base::Base64Decode(readFile(path));
  if (!raw) return 1;
  auto doc = nlohmann::ordered_json::parse(scramble(*raw), nullptr, false);
  if (doc.is_discarded() || !doc["accounts"].is_array() || doc["accounts"].empty()) return 1;
  doc["accounts"][0]["autoLogin"] = true;
  const std::string text = base::Base64Encode(scramble(doc.dump()));
  return writeFile(path, text) && writeFile(path + L".bench", text) ? 0 : 1;
}

double msSince(LARGE_INTEGER from) {
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(now.QuadPart - from.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

struct Program {
  std::wstring name, exe, args;
};

// Milliseconds from CreateProcessW to the game's start, or -1.
double startOnce(const Program& p, HANDLE gameStarted) {
  ResetEvent(gameStarted);
  PROCESS_INFORMATION pi{};
  LARGE_INTEGER t0;
  if (!StartQuietly(p.exe, L"\"" + p.exe + L"\" " + p.args, t0, pi)) return -1;
  double ms = -1;
  // The program may end before the game it started says so.
  const HANDLE either[] = {gameStarted, pi.hProcess};
  const DWORD first = WaitForMultipleObjects(2, either, FALSE, kGameLimitMs);
  if (first == WAIT_OBJECT_0 || (first == WAIT_OBJECT_0 + 1 &&
                                 WaitForSingleObject(gameStarted, kGameAfterEndLimitMs) == WAIT_OBJECT_0)) {
    ms = msSince(t0);
  }
  // Both close themselves once the game is started.
  if (ms < 0 || WaitForSingleObject(pi.hProcess, kEndLimitMs) != WAIT_OBJECT_0) {
    TerminateProcess(pi.hProcess, 1);
    WaitForSingleObject(pi.hProcess, kEndLimitMs);
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return ms;
}

int run(int argc, wchar_t** argv) {
  const int rounds = _wtoi(argv[2]);
  SetEnvironmentVariableW(L"AppData", argv[3]);
  const std::wstring path = storePath(argv[3]);
  const std::string saved = readFile(path + L".bench");
  std::vector<Program> programs;
  for (int i = 4; i + 2 < argc; i += 3) programs.push_back({argv[i], argv[i + 1], argv[i + 2]});
  HANDLE gameStarted = CreateEventW(nullptr, TRUE, FALSE, L"Local\\KestruneBenchGameStarted");
  if (programs.empty() || gameStarted == nullptr) return 2;
  int n = 0;
  for (int r = -1; r < rounds; ++r) {  // round -1 warms the file cache and the server
    for (const Program& p : programs) {
      if (!saved.empty()) writeFile(path, saved);
      std::printf("start %d %ls\n", n, p.name.c_str());
      std::fflush(stdout);
      const double ms = startOnce(p, gameStarted);
      std::printf("end %d %ls %.1f%s\n", n, p.name.c_str(), ms, r < 0 ? " warm-up" : "");
      std::fflush(stdout);
      if (ms < 0) {
        std::fprintf(stderr, "%ls: the game did not start\n", p.exe.c_str());
        return 1;
      }
      ++n;
    }
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring command = argc > 1 ? argv[1] : L"";
  if (command == L"store" && argc == 7) return store(argv);
  if (command == L"run" && argc >= 7 && (argc - 4) % 3 == 0) return run(argc, argv);
  std::fputs("usage: to_game store APPDATA GAMEPATH USER PASS SECRET | "
             "run ROUNDS APPDATA NAME EXE ARGS [NAME EXE ARGS]...\n",
             stderr);
  return 2;
}
