// Looks at the running program's windows from another process of the same Wine prefix, and types
// into them, for the demo and the whole-system tests. Texts are printed as UTF-8, one per line.
//   program_probe.exe status                     the main window's status line (a line break in it
//                                                printed as the two characters \n)
//   program_probe.exe watch-status SECONDS       "<ms> <status line>" each time it changes
//   program_probe.exe windows                    "MainWindow visible|hidden|absent", same for LoginWindow
//   program_probe.exe wait CLASS visible|hidden SECONDS   ends with 0 once it is so, 1 on time-out
//   program_probe.exe login-failure              the login window's failure text
//   program_probe.exe enter-key KEY              types KEY into the login window and presses ログイン
//   program_probe.exe rect [CLASS]               the main window's (or CLASS's) screen rectangle
//                                                "x y width height"
//   program_probe.exe forget-key                 removes the program's stored key (Credential Manager)
//   program_probe.exe stored-key                 the program's stored key; ends with 1 when there is none
//   program_probe.exe close [CLASS]              closes the main window (or CLASS's), as its close box
//                                                does (the main window's: the program then quits)
//   program_probe.exe change-key yes|no [SECONDS]  chooses "取得キーを変更…" in the main window's menu,
//                                                prints the question's caption, its text (a line break
//                                                as \n) and its buttons ("yes no"), holds it open for
//                                                SECONDS (default 0), then answers it
//   program_probe.exe minimise                   minimises the main window, as its title bar's button does
//   program_probe.exe front                      the class of the foreground window, then
//                                                "MainWindow minimised|restored"
//   program_probe.exe tray-icon                  ends with 0 when the main window's notification-area
//                                                icon is there, 1 when not
//   program_probe.exe tray-click                 clicks the notification-area icon (its message to
//                                                the main window, as the shell sends it)
//   program_probe.exe tray-quit                  chooses "終了" in the icon's menu
//   program_probe.exe tray-menu                  opens the icon's menu (its right click, as the shell
//                                                tells the main window of it)
//   program_probe.exe point menu-bar|caption     "x y": a screen point on the main window's menu bar
//                                                (its first menu) or on its title bar
//   program_probe.exe modal-loop                 the modal loop the program's main thread is in:
//                                                "menu", "move" (a window moved or sized by its
//                                                frame) or "none"
//   program_probe.exe history                    opens the history window from the menu (when it is
//                                                not open) and prints its rows, one per line, their
//                                                cells joined by " | ", then the count of unsent records
//   program_probe.exe record                     opens the history (when it is not open), selects its
//                                                newest run, presses "記録を見る" and prints the record
//                                                window's heading, then its rows as "history" does
// Ends with 0, 1 when the window is not there (or a call failed), 2 on bad arguments.
//
// The texts are read with InternalGetWindowText, which asks the window manager for the stored text
// and sends no message, so a program busy on its main thread (a new session waits a second) never
// holds the probe up.

#include <windows.h>
#include <shellapi.h>
#include <commctrl.h>
#include <wincred.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

constexpr wchar_t kMainClass[] = L"MainWindow";
constexpr wchar_t kLoginClass[] = L"LoginWindow";
constexpr wchar_t kHistoryClass[] = L"HistoryWindow";
constexpr wchar_t kRecordClass[] = L"RunRecordWindow";
constexpr int kMenuHistory = 4;  // ui/main_window.h
constexpr int kMenuChangeKey = 5;
constexpr int kHistoryColumns = 5;
constexpr int kViewRecordButton = 102;  // ui/history_window.h
constexpr int kRecordColumns = 8;
// The program's controls (ui/login_window.h) and its credential entry (platform/win32).
constexpr int kLoginButton = 101;
constexpr int kLoginFailureLabel = 102;
constexpr wchar_t kCredentialTarget[] = L"LocomilAcquirer/AccountKey";
// The notification-area icon (ui/tray_icon.h): its id, its callback message and the menu's "終了".
constexpr UINT kTrayIconId = 1;
constexpr UINT kTrayIconMessage = WM_APP + 3;
constexpr WPARAM kTrayMenuQuit = 202;

void PrintLine(const std::wstring& text) {
  std::string utf8;
  if (!text.empty()) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                         nullptr);
    utf8.resize(static_cast<std::size_t>(size));
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), size, nullptr, nullptr);
  }
  utf8 += '\n';
  std::fwrite(utf8.data(), 1, utf8.size(), stdout);
  std::fflush(stdout);
}

std::wstring TextOf(HWND window) {
  wchar_t buffer[1024] = L"";
  const int length = InternalGetWindowText(window, buffer, 1024);
  return std::wstring(buffer, length > 0 ? static_cast<std::size_t>(length) : 0);
}

// The status line on one line of output.
std::wstring OneLine(std::wstring text) {
  for (std::size_t at = 0; (at = text.find(L"\r\n", at)) != std::wstring::npos;) text.replace(at, 2, L"\\n");
  return text;
}

std::wstring ClassOf(HWND window) {
  wchar_t name[64] = L"";
  GetClassNameW(window, name, 64);
  return name;
}

std::vector<HWND> Children(HWND parent) {
  std::vector<HWND> found;
  EnumChildWindows(
      parent,
      [](HWND child, LPARAM list) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// The status line is the topmost static control of the main window.
HWND StatusLabel() {
  HWND main = FindWindowW(kMainClass, nullptr);
  if (main == nullptr) return nullptr;
  HWND best = nullptr;
  LONG bestTop = 0;
  for (HWND child : Children(main)) {
    if (_wcsicmp(ClassOf(child).c_str(), L"Static") != 0) continue;
    RECT rect{};
    GetWindowRect(child, &rect);
    if (best == nullptr || rect.top < bestTop) {
      best = child;
      bestTop = rect.top;
    }
  }
  return best;
}

const wchar_t* Visibility(const wchar_t* windowClass) {
  HWND window = FindWindowW(windowClass, nullptr);
  if (window == nullptr) return L"absent";
  return IsWindowVisible(window) ? L"visible" : L"hidden";
}

int Status() {
  HWND label = StatusLabel();
  if (label == nullptr) return 1;
  PrintLine(OneLine(TextOf(label)));
  return 0;
}

int WatchStatus(double seconds) {
  const ULONGLONG start = GetTickCount64();
  const ULONGLONG end = start + static_cast<ULONGLONG>(seconds * 1000);
  std::wstring last;
  bool printed = false;
  while (GetTickCount64() < end) {
    HWND label = StatusLabel();
    const std::wstring text = label == nullptr ? L"(no main window)" : OneLine(TextOf(label));
    if (!printed || text != last) {
      PrintLine(std::to_wstring(GetTickCount64() - start) + L" " + text);
      last = text;
      printed = true;
    }
    Sleep(50);
  }
  return 0;
}

int Wait(const wchar_t* windowClass, const wchar_t* state, double seconds) {
  const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000);
  do {
    if (std::wcscmp(Visibility(windowClass), state) == 0) return 0;
    Sleep(50);
  } while (GetTickCount64() < end);
  PrintLine(std::wstring(windowClass) + L" " + Visibility(windowClass));
  return 1;
}

int EnterKey(const wchar_t* key) {
  HWND login = FindWindowW(kLoginClass, nullptr);
  if (login == nullptr) return 1;
  HWND edit = nullptr;
  for (HWND child : Children(login)) {
    if (_wcsicmp(ClassOf(child).c_str(), L"Edit") == 0) edit = child;
  }
  HWND button = GetDlgItem(login, kLoginButton);
  if (edit == nullptr || button == nullptr) return 1;
  DWORD_PTR ignored = 0;
  if (!SendMessageTimeoutW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(key), SMTO_ABORTIFHUNG, 10000, &ignored)) {
    std::fprintf(stderr, "program_probe: WM_SETTEXT failed: error %lu\n", GetLastError());
    return 1;
  }
  // A real click, through the input queue: the program's loop posts its "show the login window"
  // message on every pass while there is no key, and a click posted (or sent) as a message could be
  // handled before one of those, which would bring the window straight back. Input comes after
  // posted messages, as with the user's own mouse.
  RECT rect{};
  GetWindowRect(button, &rect);
  const POINT centre{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
  SetForegroundWindow(login);
  SetCursorPos(centre.x, centre.y);
  HWND under = WindowFromPoint(centre);
  if (under != button) {
    std::fprintf(stderr, "program_probe: the login button is covered at %ld,%ld\n", centre.x, centre.y);
    return 1;
  }
  INPUT clicks[2] = {};
  clicks[0].type = clicks[1].type = INPUT_MOUSE;
  clicks[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  clicks[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  if (SendInput(2, clicks, sizeof(INPUT)) != 2) {
    std::fprintf(stderr, "program_probe: SendInput failed: error %lu\n", GetLastError());
    return 1;
  }
  return 0;
}

int Rect(const wchar_t* windowClass) {
  HWND main = FindWindowW(windowClass, nullptr);
  RECT rect{};
  if (main == nullptr || !GetWindowRect(main, &rect)) return 1;
  PrintLine(std::to_wstring(rect.left) + L" " + std::to_wstring(rect.top) + L" " +
            std::to_wstring(rect.right - rect.left) + L" " + std::to_wstring(rect.bottom - rect.top));
  return 0;
}

int ForgetKey() {
  if (CredDeleteW(kCredentialTarget, CRED_TYPE_GENERIC, 0) || GetLastError() == ERROR_NOT_FOUND) return 0;
  std::fprintf(stderr, "program_probe: CredDeleteW failed: error %lu\n", GetLastError());
  return 1;
}

int StoredKey() {
  PCREDENTIALW credential = nullptr;
  if (!CredReadW(kCredentialTarget, CRED_TYPE_GENERIC, 0, &credential)) return 1;
  const std::string key(reinterpret_cast<const char*>(credential->CredentialBlob), credential->CredentialBlobSize);
  CredFree(credential);
  std::fwrite((key + "\n").data(), 1, key.size() + 1, stdout);
  std::fflush(stdout);
  return 0;
}

int Close(const wchar_t* windowClass) {
  HWND window = FindWindowW(windowClass, nullptr);
  if (window == nullptr || !PostMessageW(window, WM_CLOSE, 0, 0)) return 1;
  return 0;
}

// The message box the program's main thread shows (a dialog of the system's class), or null.
HWND ProgramMessageBox(HWND main) {
  struct Search {
    HWND found = nullptr;
  } search;
  EnumThreadWindows(
      GetWindowThreadProcessId(main, nullptr),
      [](HWND window, LPARAM found) -> BOOL {
        if (ClassOf(window) != L"#32770" || !IsWindowVisible(window)) return TRUE;
        reinterpret_cast<Search*>(found)->found = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

int ChangeKey(const std::wstring& answer, double holdSeconds) {
  if (answer != L"yes" && answer != L"no") return 2;
  HWND main = FindWindowW(kMainClass, nullptr);
  if (main == nullptr || !PostMessageW(main, WM_COMMAND, kMenuChangeKey, 0)) return 1;
  HWND box = nullptr;
  for (const ULONGLONG end = GetTickCount64() + 10000; (box = ProgramMessageBox(main)) == nullptr;) {
    if (GetTickCount64() > end) {
      std::fprintf(stderr, "program_probe: no question within 10 s\n");
      return 1;
    }
    Sleep(50);
  }
  PrintLine(TextOf(box));
  // The question is the box's longest label (the icon is a label without text).
  std::wstring text;
  for (HWND child : Children(box)) {
    if (_wcsicmp(ClassOf(child).c_str(), L"Static") == 0 && TextOf(child).size() > text.size()) text = TextOf(child);
  }
  for (std::size_t at = 0; (at = text.find(L'\n', at)) != std::wstring::npos;) text.replace(at, 1, L"\\n");
  PrintLine(text);
  std::wstring buttons;
  const std::pair<int, const wchar_t*> kinds[] = {{IDOK, L"ok"}, {IDCANCEL, L"cancel"}, {IDYES, L"yes"}, {IDNO, L"no"}};
  for (const auto& [id, name] : kinds) {
    HWND button = GetDlgItem(box, id);
    if (button != nullptr && IsWindowVisible(button)) buttons += (buttons.empty() ? L"" : L" ") + std::wstring(name);
  }
  PrintLine(buttons);
  Sleep(static_cast<DWORD>(holdSeconds * 1000));
  const int id = answer == L"yes" ? IDYES : IDNO;
  if (!PostMessageW(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, id)))) return 1;
  for (const ULONGLONG end = GetTickCount64() + 10000; IsWindow(box);) {
    if (GetTickCount64() > end) return 1;
    Sleep(50);
  }
  return 0;
}

int Minimise() {
  HWND main = FindWindowW(kMainClass, nullptr);
  if (main == nullptr || !PostMessageW(main, WM_SYSCOMMAND, SC_MINIMIZE, 0)) return 1;
  return 0;
}

int Front() {
  HWND foreground = GetForegroundWindow();
  PrintLine(foreground == nullptr ? L"(none)" : ClassOf(foreground));
  HWND main = FindWindowW(kMainClass, nullptr);
  if (main == nullptr) return 1;
  PrintLine(std::wstring(kMainClass) + (IsIconic(main) ? L" minimised" : L" restored"));
  return 0;
}

// A list view's cell belongs to the program's process: the request and the text buffer are placed
// there, and the text read back.
class RemoteCellReader {
 public:
  explicit RemoteCellReader(HWND list) : list(list) {
    DWORD id = 0;
    GetWindowThreadProcessId(list, &id);
    process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, id);
    if (process != nullptr) {
      remote = VirtualAllocEx(process, nullptr, sizeof(LVITEMW) + kChars * sizeof(wchar_t), MEM_COMMIT | MEM_RESERVE,
                              PAGE_READWRITE);
    }
  }
  ~RemoteCellReader() {
    if (remote != nullptr) VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    if (process != nullptr) CloseHandle(process);
  }
  bool Ready() const { return remote != nullptr; }

  std::wstring Cell(int row, int column) {
    auto* remoteText = reinterpret_cast<wchar_t*>(static_cast<char*>(remote) + sizeof(LVITEMW));
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = remoteText;
    item.cchTextMax = kChars;
    if (!WriteProcessMemory(process, remote, &item, sizeof item, nullptr)) return L"";
    const auto length = SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(remote));
    std::vector<wchar_t> text(kChars, L'\0');
    if (length <= 0 || !ReadProcessMemory(process, remoteText, text.data(), kChars * sizeof(wchar_t), nullptr)) return L"";
    return std::wstring(text.data(), static_cast<std::size_t>(length < kChars ? length : kChars - 1));
  }

  bool Select(int row) {
    LVITEMW item{};
    item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    item.state = LVIS_SELECTED | LVIS_FOCUSED;
    if (!WriteProcessMemory(process, remote, &item, sizeof item, nullptr)) return false;
    return SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(remote)) != FALSE;
  }

 private:
  static constexpr int kChars = 512;
  HWND list;
  HANDLE process = nullptr;
  void* remote = nullptr;
};

// The history window, opened from the menu when it is not open; nothing when it does not come.
HWND OpenHistory() {
  HWND main = FindWindowW(kMainClass, nullptr);
  if (main == nullptr) return nullptr;
  HWND history = FindWindowW(kHistoryClass, nullptr);
  if (history == nullptr || !IsWindowVisible(history)) {
    PostMessageW(main, WM_COMMAND, kMenuHistory, 0);
    if (Wait(kHistoryClass, L"visible", 10) != 0) return nullptr;
    history = FindWindowW(kHistoryClass, nullptr);
  }
  return history;
}

HWND ListOf(HWND window) {
  for (HWND child : Children(window)) {
    if (_wcsicmp(ClassOf(child).c_str(), WC_LISTVIEWW) == 0) return child;
  }
  return nullptr;
}

void PrintRows(HWND list, RemoteCellReader& reader, int columns) {
  const int rows = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  for (int row = 0; row < rows; ++row) {
    std::wstring line;
    for (int column = 0; column < columns; ++column) line += (column == 0 ? L"" : L" | ") + reader.Cell(row, column);
    PrintLine(line);
  }
}

int Record() {
  HWND history = OpenHistory();
  HWND list = history != nullptr ? ListOf(history) : nullptr;
  if (list == nullptr) return 1;
  RemoteCellReader historyReader(list);
  if (!historyReader.Ready() || !historyReader.Select(0)) return 1;
  HWND button = GetDlgItem(history, kViewRecordButton);
  if (button == nullptr || !PostMessageW(history, WM_COMMAND, MAKEWPARAM(kViewRecordButton, BN_CLICKED),
                                         reinterpret_cast<LPARAM>(button))) {
    return 1;
  }
  if (Wait(kRecordClass, L"visible", 10) != 0) return 1;
  HWND record = FindWindowW(kRecordClass, nullptr);
  HWND rows = ListOf(record);
  HWND heading = nullptr;
  for (HWND child : Children(record)) {
    if (_wcsicmp(ClassOf(child).c_str(), L"Static") == 0) heading = child;
  }
  if (rows == nullptr || heading == nullptr) return 1;
  RemoteCellReader reader(rows);
  if (!reader.Ready()) return 1;
  PrintLine(TextOf(heading));
  PrintRows(rows, reader, kRecordColumns);
  return 0;
}

int History() {
  HWND history = OpenHistory();
  if (history == nullptr) return 1;
  HWND list = nullptr, count = nullptr;
  for (HWND child : Children(history)) {
    if (_wcsicmp(ClassOf(child).c_str(), WC_LISTVIEWW) == 0) list = child;
    if (_wcsicmp(ClassOf(child).c_str(), L"Static") == 0) count = child;
  }
  if (list == nullptr || count == nullptr) return 1;
  RemoteCellReader reader(list);
  if (!reader.Ready()) return 1;
  PrintRows(list, reader, kHistoryColumns);
  PrintLine(TextOf(count));
  return 0;
}

int Point(const std::wstring& where) {
  HWND main = FindWindowW(kMainClass, nullptr);
  RECT window{};
  POINT clientTop{0, 0};
  if (main == nullptr || !GetWindowRect(main, &window) || !ClientToScreen(main, &clientTop)) return 1;
  POINT point{};
  if (where == L"menu-bar") {
    // The menu bar lies right above the client area; its first menu starts at the left.
    point = {clientTop.x + 15, clientTop.y - GetSystemMetrics(SM_CYMENU) / 2};
  } else if (where == L"caption") {
    point = {(window.left + window.right) / 2, window.top + GetSystemMetrics(SM_CYFIXEDFRAME) + GetSystemMetrics(SM_CYCAPTION) / 2};
  } else {
    return 2;
  }
  PrintLine(std::to_wstring(point.x) + L" " + std::to_wstring(point.y));
  return 0;
}

int ModalLoop() {
  HWND main = FindWindowW(kMainClass, nullptr);
  if (main == nullptr) return 1;
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  if (!GetGUIThreadInfo(GetWindowThreadProcessId(main, nullptr), &info)) return 1;
  PrintLine((info.flags & GUI_INMENUMODE) != 0 ? L"menu" : (info.flags & GUI_INMOVESIZE) != 0 ? L"move" : L"none");
  return 0;
}

int Usage() {
  std::fprintf(stderr,
               "usage: program_probe.exe status | watch-status SECONDS | windows | wait CLASS visible|hidden SECONDS\n"
               "       | login-failure | enter-key KEY | rect [CLASS] | forget-key | stored-key | close [CLASS]\n"
               "       | minimise | front | tray-icon | tray-click | tray-quit | tray-menu | point menu-bar|caption\n"
               "       | modal-loop | history | change-key yes|no [SECONDS] | record\n");
  return 2;
}

}  // namespace

// A change of nothing: the shell answers it only for an icon it holds.
int TrayIcon() {
  HWND main = FindWindowW(kMainClass, nullptr);
  if (main == nullptr) return 1;
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = main;
  data.uID = kTrayIconId;
  return Shell_NotifyIconW(NIM_MODIFY, &data) ? 0 : 1;
}

int PostToMain(UINT message, WPARAM wParam, LPARAM lParam) {
  HWND main = FindWindowW(kMainClass, nullptr);
  return main != nullptr && PostMessageW(main, message, wParam, lParam) ? 0 : 1;
}

int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  if (argc < 2) return Usage();
  const std::wstring command = argv[1];
  if (command == L"status" && argc == 2) return Status();
  if (command == L"watch-status" && argc == 3) return WatchStatus(_wtof(argv[2]));
  if (command == L"windows" && argc == 2) {
    PrintLine(std::wstring(kMainClass) + L" " + Visibility(kMainClass));
    PrintLine(std::wstring(kLoginClass) + L" " + Visibility(kLoginClass));
    return 0;
  }
  if (command == L"wait" && argc == 5) return Wait(argv[2], argv[3], _wtof(argv[4]));
  if (command == L"login-failure" && argc == 2) {
    HWND login = FindWindowW(kLoginClass, nullptr);
    HWND label = login == nullptr ? nullptr : GetDlgItem(login, kLoginFailureLabel);
    if (label == nullptr) return 1;
    PrintLine(TextOf(label));
    return 0;
  }
  if (command == L"enter-key" && argc == 3) return EnterKey(argv[2]);
  if (command == L"rect" && (argc == 2 || argc == 3)) return Rect(argc == 3 ? argv[2] : kMainClass);
  if (command == L"forget-key" && argc == 2) return ForgetKey();
  if (command == L"stored-key" && argc == 2) return StoredKey();
  if (command == L"close" && (argc == 2 || argc == 3)) return Close(argc == 3 ? argv[2] : kMainClass);
  if (command == L"change-key" && (argc == 3 || argc == 4)) return ChangeKey(argv[2], argc == 4 ? _wtof(argv[3]) : 0);
  if (command == L"minimise" && argc == 2) return Minimise();
  if (command == L"front" && argc == 2) return Front();
  if (command == L"tray-icon" && argc == 2) return TrayIcon();
  if (command == L"tray-click" && argc == 2) return PostToMain(kTrayIconMessage, 0, WM_LBUTTONUP);
  if (command == L"tray-quit" && argc == 2) return PostToMain(WM_COMMAND, kTrayMenuQuit, 0);
  if (command == L"tray-menu" && argc == 2) return PostToMain(kTrayIconMessage, 0, WM_RBUTTONUP);
  if (command == L"point" && argc == 3) return Point(argv[2]);
  if (command == L"modal-loop" && argc == 2) return ModalLoop();
  if (command == L"history" && argc == 2) return History();
  if (command == L"record" && argc == 2) return Record();
  return Usage();
}
