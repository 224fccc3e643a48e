/*
 * Runs a fake game build as a child process wired to two anonymous pipes, waits for its "ready
 * base=0x..." line, then trades one-line commands for one-line replies. The constructor stops at
 * the first failure and leaves a message in `failure`; `base` is set last, so started() is true
 * only when every step worked. ReadLine is shared by the ready wait and Command: it keeps leftover
 * bytes in `pending` and polls the pipe so that it can give up at a deadline. End terminates the
 * child, and the destructor calls it before closing our pipe ends.
 */
#include "tests/support/fake_game_win.h"

#include <windows.h>

#include <cstdlib>
#include <vector>

namespace {

// The buffer holds text.size()+1 units, which is enough because each UTF-8 byte gives at most one
// UTF-16 unit. Passing -1 makes the count include the terminator, which is then dropped; for
// example "é" is 2 bytes, the buffer is 3 units, the length is 2 and the size becomes 1. A failed
// conversion (0) gives an empty string.
std::wstring Widen(const std::string& text) {
  std::wstring wide(text.size() + 1, L'\0');
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), static_cast<int>(wide.size()));
  wide.resize(length > 0 ? length - 1 : 0);
  return wide;
}

}  // namespace

std::string FakeGame::ExecutablePath(Build build) {
  const char* binary = std::getenv("TEST_BINARY_DIR");
  std::string path = std::string(binary ? binary : ".") + "/tests/fixtures/fake_game/";
  switch (build) {
    case Build::Supported: path += "v1.0.1.654/JREAST_TrainSimulator.exe"; break;
    case Build::Newer: path += "v1.0.2.100/JREAST_TrainSimulator.exe"; break;
    case Build::OtherCase: path += "other-case/jreast_trainsimulator.exe"; break;
    case Build::NoVersion: path += "no-version/JREAST_TrainSimulator.exe"; break;
  }
  // The slashes from TEST_BINARY_DIR are turned into backslashes as well.
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

FakeGame::FakeGame(Build build, const std::string& scenarioPath) {
  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
  HANDLE childInput = nullptr, childOutput = nullptr, ourInput = nullptr, ourOutput = nullptr;
  if (!CreatePipe(&childInput, &ourInput, &inheritable, 0) || !CreatePipe(&ourOutput, &childOutput, &inheritable, 0)) {
    failure = "CreatePipe failed: " + std::to_string(GetLastError());
    return;
  }
  // Only the child's ends are inherited; ours stay here, so the child sees end of input when we go.
  SetHandleInformation(ourInput, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(ourOutput, HANDLE_FLAG_INHERIT, 0);
  input = ourInput;
  output = ourOutput;

  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = childInput;
  startup.hStdOutput = childOutput;
  startup.hStdError = childOutput;
  const std::string executable = ExecutablePath(build);
  // The quotes keep a path with spaces as one argument.
  std::wstring commandLine = L"\"" + Widen(executable) + L"\"";
  if (!scenarioPath.empty()) commandLine += L" \"" + Widen(scenarioPath) + L"\"";
  PROCESS_INFORMATION created = {};
  const BOOL ok = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                 nullptr, &startup, &created);
  // The error is taken before CloseHandle, which could overwrite it.
  const DWORD createError = GetLastError();
  // Our copies of the child's ends are closed, so the child's own handle becomes the only writer
  // on the output pipe; when the child ends, PeekNamedPipe then fails.
  CloseHandle(childInput);
  CloseHandle(childOutput);
  if (!ok) {
    failure = "CreateProcessW " + executable + " failed: " + std::to_string(createError);
    return;
  }
  CloseHandle(created.hThread);
  process = created.hProcess;
  pid = created.dwProcessId;

  std::string line;
  if (!ReadLine(line, 20000)) {
    failure = "no ready line from " + executable + (pending.empty() ? "" : ": " + pending);
    return;
  }
  unsigned long long reportedBase = 0;
  // Any other first line leaves `base` at 0, so started() stays false.
  if (std::sscanf(line.c_str(), "ready base=0x%llx", &reportedBase) != 1) {
    failure = "unexpected first line: " + line;
    return;
  }
  base = reportedBase;
}

FakeGame::~FakeGame() {
  End();
  if (input) CloseHandle(input);
  if (output) CloseHandle(output);
}

bool FakeGame::ReadLine(std::string& line, unsigned timeoutMs) {
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  for (;;) {
    const std::size_t end = pending.find('\n');
    if (end != std::string::npos) {
      line = pending.substr(0, end);
      // Drops the carriage return of a CRLF line ending.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      pending.erase(0, end + 1);
      return true;
    }
    DWORD available = 0;
    if (!PeekNamedPipe(output, nullptr, 0, nullptr, &available, nullptr)) return false;  // the game has gone
    if (available == 0) {
      if (GetTickCount64() >= deadline) return false;
      Sleep(5);
      continue;
    }
    // Reads only the bytes already waiting, so ReadFile does not block past the deadline.
    std::vector<char> chunk(available);
    DWORD read = 0;
    if (!ReadFile(output, chunk.data(), available, &read, nullptr)) return false;
    pending.append(chunk.data(), read);
  }
}

std::string FakeGame::Command(const std::string& line, unsigned replyWithinMs) {
  const std::string text = line + "\n";
  DWORD written = 0;
  if (!WriteFile(input, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) || written != text.size())
    return "error: the game does not take input";
  std::string reply;
  if (!ReadLine(reply, replyWithinMs)) return "error: no reply";
  return reply;
}

long FakeGame::WaitForExit(unsigned milliseconds) {
  if (!process || WaitForSingleObject(process, milliseconds) != WAIT_OBJECT_0) return -1;
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  return static_cast<long>(code);
}

void FakeGame::End() {
  if (!process) return;
  // Exit code 0; the handle is then cleared, so a second call returns at once.
  TerminateProcess(process, 0);
  WaitForSingleObject(process, 10000);
  CloseHandle(process);
  process = nullptr;
}
