#include <windows.h>
#include <psapi.h>

#include <cstring>

#include "platform/process_system.h"
#include "platform/win32/game_process_win.h"
#include "platform/win32/wide_text_win.h"

namespace platform {
namespace {

class Win32ProcessSystem final : public ProcessSystem {
 public:
  bool ProcessIds(std::vector<std::uint32_t>& ids) override {
    DWORD list[1024];
    DWORD bytes = 0;
    if (!K32EnumProcesses(list, sizeof list, &bytes)) return false;
    ids.assign(list, list + bytes / sizeof(DWORD));
    return true;
  }

  std::unique_ptr<OpenedProcess> Open(std::uint32_t id) override { return OpenForReading(id); }

  std::uint32_t VersionInfoSize(const WideString& path, std::uint32_t& error) override {
    const DWORD size = GetFileVersionInfoSizeW(AsWide(path), nullptr);
    if (size == 0) error = GetLastError();
    return size;
  }

  bool VersionInfo(const WideString& path, std::vector<unsigned char>& buffer, std::uint32_t& error) override {
    if (!GetFileVersionInfoW(AsWide(path), 0, static_cast<DWORD>(buffer.size()), buffer.data())) {
      error = GetLastError();
      return false;
    }
    return true;
  }

  bool RootBlock(const std::vector<unsigned char>& buffer, FixedFileInfo& block, std::uint32_t& length,
                 std::uint32_t& error) override {
    void* found = nullptr;
    UINT size = 0;
    if (!VerQueryValueW(buffer.data(), L"\\", &found, &size)) {
      error = GetLastError();
      return false;
    }
    length = size;
    if (found != nullptr && size >= sizeof block) std::memcpy(&block, found, sizeof block);
    return true;
  }

  std::uint32_t LastError() override { return GetLastError(); }
};

static_assert(sizeof(VS_FIXEDFILEINFO) == sizeof(FixedFileInfo));

}  // namespace

ProcessSystem& SystemProcesses() {
  static Win32ProcessSystem system;
  return system;
}

}  // namespace platform
