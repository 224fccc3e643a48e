/*
 * Works with the Task Scheduler's COM service for tasks in the root folder. Each public call joins
 * a COM apartment and opens the root folder afresh. ComRef and Bstr release every interface and
 * string on return, so no COM object outlives a call. Read gathers a RegisteredTask field by field
 * and leaves empty any field the scheduler refuses. List falls back to the scheduler's
 * System32\Tasks folder when the collection cannot be counted. CurrentSignInTaskOwner gathers the
 * user's SID, the executable's path and the working folder, and checks that path against Program
 * Files.
 */
#include "platform/task_scheduler.h"

#include <windows.h>

#include <sddl.h>
#include <shlobj.h>
#include <taskschd.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "core/error_text.h"
#include "platform/win32/shell_apartment_win.h"
#include "platform/win32/wide_text_win.h"

namespace platform {
namespace {

// Releases one COM interface pointer.
template <typename Interface>
class ComRef {
 public:
  ComRef() = default;
  ~ComRef() {
    if (pointer != nullptr) pointer->Release();
  }
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  // Out hands the empty slot to a COM getter. It does not release a pointer already held, so each
  // ComRef is filled only once.
  Interface** Out() { return &pointer; }
  Interface* operator->() const { return pointer; }
  explicit operator bool() const { return pointer != nullptr; }

 private:
  Interface* pointer = nullptr;
};

// Owns one BSTR. It is built with an explicit length, so zero characters inside the text survive,
// and it is freed with SysFreeString, which accepts null.
class Bstr {
 public:
  explicit Bstr(const WideString& text) : text(SysAllocStringLen(AsWide(text), static_cast<UINT>(text.size()))) {}
  Bstr() = default;
  ~Bstr() { SysFreeString(text); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  operator BSTR() const { return text; }
  BSTR* Out() { return &text; }
  // A null BSTR reads as the empty string.
  WideString Text() const { return text == nullptr ? WideString() : FromWide(text, SysStringLen(text)); }

 private:
  BSTR text = nullptr;
};

// Joins the failing call's name with the text of its HRESULT, e.g. "ITaskService::Connect: "
// followed by ErrorText of the code.
std::string Failed(const char* operation, HRESULT result) {
  return std::string(operation) + ": " + ErrorText(static_cast<std::uint32_t>(result));
}

// The scheduler's root folder, where the program's tasks live.
bool OpenRootFolder(ComRef<ITaskFolder>& root, std::string& error) {
  ComRef<ITaskService> service;
  HRESULT result = CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskService,
                                    reinterpret_cast<void**>(service.Out()));
  if (FAILED(result)) {
    error = Failed("CoCreateInstance(TaskScheduler)", result);
    return false;
  }
  // Leaving server, user, domain and password empty connects to the local scheduler as the calling
  // user.
  VARIANT none;
  VariantInit(&none);
  result = service->Connect(none, none, none, none);
  if (FAILED(result)) {
    error = Failed("ITaskService::Connect", result);
    return false;
  }
  // The Bstr temporary lives until the call returns. On success root holds the folder and releases
  // it when the caller is done.
  result = service->GetFolder(Bstr(u"\\"), root.Out());
  if (FAILED(result)) {
    error = Failed("ITaskService::GetFolder", result);
    return false;
  }
  return true;
}

// Calls the getter on a zeroed value and keeps that value only when the HRESULT succeeds; whatever
// a failing getter wrote is discarded.
template <typename Value, typename Getter>
std::optional<Value> Ask(Getter getter) {
  Value value{};
  if (FAILED(getter(&value))) return std::nullopt;
  return value;
}

// Any nonzero VARIANT_BOOL counts as true, not only VARIANT_TRUE.
std::optional<bool> AskFlag(HRESULT (STDMETHODCALLTYPE ITaskSettings::*getter)(VARIANT_BOOL*), ITaskSettings* settings) {
  VARIANT_BOOL value = VARIANT_FALSE;
  if (FAILED((settings->*getter)(&value))) return std::nullopt;
  return value != VARIANT_FALSE;
}

// The Bstr frees whatever the getter handed back, on success and on failure alike.
std::optional<WideString> AskText(const std::function<HRESULT(BSTR*)>& getter) {
  Bstr text;
  if (FAILED(getter(text.Out()))) return std::nullopt;
  return text.Text();
}

// Without a settings object all five settings fields stay empty. Each field is asked for on its
// own, so one refusal does not lose the others.
void ReadSettings(ITaskDefinition* definition, RegisteredTask& task) {
  ComRef<ITaskSettings> settings;
  if (FAILED(definition->get_Settings(settings.Out())) || !settings) return;
  // A raw pointer for the lambdas to capture; settings keeps ownership until the function returns.
  ITaskSettings* s = settings.operator->();
  task.priority = Ask<int>([s](int* value) { return s->get_Priority(value); });
  task.startWhenAvailable = AskFlag(&ITaskSettings::get_StartWhenAvailable, s);
  task.disallowStartIfOnBatteries = AskFlag(&ITaskSettings::get_DisallowStartIfOnBatteries, s);
  task.stopIfGoingOnBatteries = AskFlag(&ITaskSettings::get_StopIfGoingOnBatteries, s);
  task.executionTimeLimit = AskText([s](BSTR* value) { return s->get_ExecutionTimeLimit(value); });
}

// The enums are stored as their integer values, which are the values kRunLevelHighest and
// kLogonInteractiveToken carry.
void ReadPrincipal(ITaskDefinition* definition, RegisteredTask& task) {
  ComRef<IPrincipal> principal;
  if (FAILED(definition->get_Principal(principal.Out())) || !principal) return;
  IPrincipal* p = principal.operator->();
  if (const auto level = Ask<TASK_RUNLEVEL_TYPE>([p](TASK_RUNLEVEL_TYPE* value) { return p->get_RunLevel(value); }))
    task.runLevel = static_cast<int>(*level);
  if (const auto type = Ask<TASK_LOGON_TYPE>([p](TASK_LOGON_TYPE* value) { return p->get_LogonType(value); }))
    task.logonType = static_cast<int>(*type);
}

// The first action, when it starts a program.
void ReadAction(ITaskDefinition* definition, RegisteredTask& task) {
  // The scheduler's collections count from 1. With no action at all, the three action fields stay
  // empty.
  ComRef<IActionCollection> actions;
  LONG count = 0;
  if (FAILED(definition->get_Actions(actions.Out())) || !actions || FAILED(actions->get_Count(&count)) || count < 1)
    return;
  ComRef<IAction> action;
  ComRef<IExecAction> exec;
  // A first action of any other kind fails QueryInterface and leaves the action fields empty.
  if (FAILED(actions->get_Item(1, action.Out())) ||
      FAILED(action->QueryInterface(IID_IExecAction, reinterpret_cast<void**>(exec.Out()))))
    return;
  IExecAction* e = exec.operator->();
  task.program = AskText([e](BSTR* value) { return e->get_Path(value); });
  task.arguments = AskText([e](BSTR* value) { return e->get_Arguments(value); });
  task.workingFolder = AskText([e](BSTR* value) { return e->get_WorkingDirectory(value); });
}

class ComTaskScheduler final : public TaskScheduler {
 public:
  bool Register(const SignInTask& task, std::string& error) override {
    ShellApartment apartment;
    ComRef<ITaskFolder> root;
    if (!OpenRootFolder(root, error)) return false;
    // Registered from its XML form: the whole definition in one call, the principal and the
    // logon trigger as written there (the user id comes from the XML, the token from the sign-in).
    VARIANT none;
    VariantInit(&none);
    ComRef<IRegisteredTask> registered;
    // TASK_CREATE_OR_UPDATE replaces a task of the same name, so registering twice still leaves
    // one task. Both Bstrs live until the call returns.
    const HRESULT result = root->RegisterTask(Bstr(task.name), Bstr(SignInTaskXml(task)), TASK_CREATE_OR_UPDATE, none,
                                              none, TASK_LOGON_INTERACTIVE_TOKEN, none, registered.Out());
    if (FAILED(result)) {
      error = Failed("ITaskFolder::RegisterTask", result);
      return false;
    }
    return true;
  }

  // Any failure before the definition is read gives nothing at all. After that, each reader fills
  // what it can, so a partial answer still comes back.
  std::optional<RegisteredTask> Read(const WideString& name) override {
    ShellApartment apartment;
    ComRef<ITaskFolder> root;
    // The error text is dropped; Read only tells whether the task could be read.
    std::string error;
    ComRef<IRegisteredTask> registered;
    ComRef<ITaskDefinition> definition;
    if (!OpenRootFolder(root, error) || FAILED(root->GetTask(Bstr(name), registered.Out())) ||
        FAILED(registered->get_Definition(definition.Out())) || !definition)
      return std::nullopt;
    RegisteredTask task;
    ReadPrincipal(definition.operator->(), task);
    ReadSettings(definition.operator->(), task);
    ReadAction(definition.operator->(), task);
    return task;
  }

  bool Delete(const WideString& name, std::string& error) override {
    ShellApartment apartment;
    ComRef<ITaskFolder> root;
    if (!OpenRootFolder(root, error)) return false;
    const HRESULT result = root->DeleteTask(Bstr(name), 0);
    // A missing task is reported as ERROR_FILE_NOT_FOUND wrapped in an HRESULT, and counts as
    // deleted.
    if (SUCCEEDED(result) || result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) return true;
    error = Failed("ITaskFolder::DeleteTask", result);
    return false;
  }

  std::vector<WideString> List(const WideString& prefix) override {
    ShellApartment apartment;
    std::vector<WideString> names;
    ComRef<ITaskFolder> root;
    std::string error;
    ComRef<IRegisteredTaskCollection> tasks;
    LONG count = 0;
    // TASK_ENUM_HIDDEN takes hidden tasks into the collection as well.
    if (OpenRootFolder(root, error) && SUCCEEDED(root->GetTasks(TASK_ENUM_HIDDEN, tasks.Out())) &&
        SUCCEEDED(tasks->get_Count(&count))) {
      for (LONG i = 1; i <= count; ++i) {
        VARIANT index;
        VariantInit(&index);
        index.vt = VT_I4;
        index.lVal = i;
        ComRef<IRegisteredTask> task;
        Bstr name;
        // rfind(prefix, 0) == 0 is a starts-with test that looks only at position 0. For example,
        // "A-" matches "A-S-1-5" but not "xA-", and an empty prefix matches every name.
        if (SUCCEEDED(tasks->get_Item(index, task.Out())) && SUCCEEDED(task->get_Name(name.Out())) &&
            name.Text().rfind(prefix, 0) == 0)
          names.push_back(name.Text());
      }
      // Returned even when no name matched; the folder fallback runs only when the folder, the
      // collection or its count could not be had.
      return names;
    }
    // Where the collection cannot be counted (Wine 8), the scheduler's store lists them: it keeps
    // each task of the root folder as a file of the task's name in System32\Tasks.
    wchar_t system[MAX_PATH];
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    // A return of 0 is a failure, and MAX_PATH or more is the size the buffer would have needed;
    // both give an empty list.
    if (length == 0 || length >= MAX_PATH) return names;
    // The constructor and is_regular_file report through failure instead of throwing, so a missing
    // Tasks folder gives an empty list.
    std::error_code failure;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(std::wstring(system, length)) / L"Tasks", failure)) {
      const std::wstring file = entry.path().filename().wstring();
      const WideString name = FromWide(file.data(), file.size());
      // Subfolders are skipped; only the files of the root folder's tasks are wanted.
      if (entry.is_regular_file(failure) && name.rfind(prefix, 0) == 0) names.push_back(name);
    }
    return names;
  }
};

std::optional<WideString> CurrentUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::nullopt;
  DWORD size = 0;
  // This first call only asks for the size and fails by design; a size still at 0 means even that
  // failed.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  std::optional<WideString> sid;
  wchar_t* text = nullptr;
  if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
      ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
    // The SID text is allocated by the system and freed with LocalFree. The token is closed on
    // every path once it has been opened.
    sid = FromWide(text, wcslen(text));
    LocalFree(text);
  }
  CloseHandle(token);
  return sid;
}

// Program Files (either view): only administrators may change what lies there.
bool InProgramFiles(const std::wstring& program) {
  for (const KNOWNFOLDERID& id : {FOLDERID_ProgramFiles, FOLDERID_ProgramFilesX86}) {
    wchar_t* folder = nullptr;
    // A folder the system cannot name is skipped; with neither found, the program counts as lying
    // outside.
    if (FAILED(SHGetKnownFolderPath(id, 0, nullptr, &folder))) continue;
    // The trailing backslash keeps a sibling folder such as "C:\Program Files Extra\x.exe" from
    // matching. The comparison ignores case, and the path must be longer than the prefix.
    const std::wstring prefix = std::wstring(folder) + L"\\";
    // The shell's string is freed as soon as it has been copied.
    CoTaskMemFree(folder);
    if (program.size() > prefix.size() &&
        CompareStringOrdinal(program.c_str(), static_cast<int>(prefix.size()), prefix.c_str(),
                             static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL)
      return true;
  }
  return false;
}

}  // namespace

TaskScheduler& SystemTaskScheduler() {
  static ComTaskScheduler scheduler;
  return scheduler;
}

std::optional<SignInTaskOwner> CurrentSignInTaskOwner() {
  std::optional<WideString> sid = CurrentUserSid();
  if (!sid) return std::nullopt;
  // Paths longer than MAX_PATH: grow until the name fits.
  std::wstring program(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size()));
    if (length == 0) return std::nullopt;
    if (length < program.size()) {
      program.resize(length);
      break;
    }
    program.resize(program.size() * 2);
  }
  // Asked without a buffer, GetCurrentDirectoryW returns the size including the terminating zero.
  // The second call returns the length without it, so a length of needed or more means the folder
  // changed in between.
  const DWORD needed = GetCurrentDirectoryW(0, nullptr);
  if (needed == 0) return std::nullopt;
  std::wstring folder(needed, L'\0');
  const DWORD length = GetCurrentDirectoryW(needed, folder.data());
  if (length == 0 || length >= needed) return std::nullopt;
  folder.resize(length);
  // The last field is true for any path outside both Program Files folders, e.g. a copy unpacked
  // in Downloads.
  return SignInTaskOwner{*sid, FromWide(program.data(), program.size()), FromWide(folder.data(), folder.size()),
                         !InProgramFiles(program)};
}

}  // namespace platform
