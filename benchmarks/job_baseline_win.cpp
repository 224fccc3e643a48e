// The baseline of the tracking state's CPU: the least a program can do that does the program's job.
// The bare loop (a window, PeekMessage + Sleep(10), benchmarks/bare_loop_win.cpp), plus at every
// 41st pass the calls of one poll as bare ReadProcessMemory (the rows that share a page together,
// as the snapshot reads them, gamelink/game_snapshot.h), plus at every second poll an "info" report
// as a bare kept-alive HTTPS POST to the service (a client made as the program's, TlsClient) whose
// reply is parsed. No session, no records, no network thread, no status line. scripts/bench.sh
// runs it beside the program tracking the fake game, each in a Wine prefix of its own.
//   job_baseline.exe https://localhost:PORT      (the game must be running; it is found once)
// It prints "attached" once it has found the game, and ends when its window is closed, or with
// code 1 when the game is not found within two minutes or a read or a request fails.

#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/game_attach_status.h"
#include "benchmarks/bare_window_win.h"
#include "core/data_handler.h"
#include "gamelink/game_snapshot.h"
#include "platform/win32/game_process_win.h"
#include "wire/form_encoding.h"
#include "wire/messages.h"
#include "transport/tls_client.h"

namespace {

constexpr int kPassesPerPoll = 41;  // the main loop's game check, every 41st pass of 10 ms
constexpr int kPollsPerInfo = 2;    // the info report, every 2 x infoInterval polls (infoInterval 1)
constexpr int kPassesToFindTheGame = 12000;

int Fail(const char* what) {
  std::fprintf(stderr, "job_baseline: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return Fail("usage: job_baseline.exe https://localhost:PORT");
  const std::unique_ptr<TlsClient> service = TlsClient::Create(argv[1]);
  if (service == nullptr) return Fail("no HTTPS client for that address");
  const std::string info = EncodeForm(InfoFields("BENCH-KEY-0001", "BENCH-SESSION", 0, 900));

  const char* failed = nullptr;
  if (bare_window::Show(GetModuleHandleW(nullptr), L"JobBaseline", L"job baseline", failed) == nullptr) {
    return Fail(failed);
  }

  // The game is found once (the program's own attach step), then only read.
  DataHandler app;
  GameLink link;
  HANDLE game = nullptr;
  std::vector<ReadSpan> calls;
  std::vector<unsigned char> page(kReadPageSize);
  int polls = 0;
  for (int pass = 1;; ++pass) {
    if (!bare_window::DispatchMessages()) return 0;
    if (pass % kPassesPerPoll == 0) {
      if (game == nullptr) {
        if (AttachGameAndShow(link, app)) {
          game = static_cast<platform::Win32Process*>(link.process.get())->NativeHandle();
          GameSnapshot table;
          BuildReadTable(table, link.useAlternative);
          calls = ReadSpans(table.table, link.moduleBase);
          std::printf("attached\n");
          std::fflush(stdout);
        } else if (pass > kPassesToFindTheGame) {
          return Fail("the game was not found");
        }
      } else {
        for (const ReadSpan& call : calls) {
          if (!ReadProcessMemory(game, reinterpret_cast<LPCVOID>(static_cast<std::uintptr_t>(call.address)),
                                 page.data(), call.size, nullptr)) {
            return Fail("a read of the game failed");
          }
        }
        if (++polls % kPollsPerInfo == 0) {
          const HttpsClient::Response reply = service->Post("/api/apisend", info, "application/x-www-form-urlencoded");
          if (!reply.received || nlohmann::json::parse(reply.body, nullptr, false).is_discarded()) {
            return Fail("the info request failed");
          }
        }
      }
    }
    Sleep(10);
  }
}
