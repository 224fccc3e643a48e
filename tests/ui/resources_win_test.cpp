// The program's resources (resources/program.rc) as linked into an executable: the icon the window
// classes load, the manifest (execution level, common controls, DPI awareness, supported systems,
// as the system reads them), and the version. window_gallery carries the same
// resource script as the program.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app_version.h"

namespace {

// Builds the fixture path from TEST_BINARY_DIR, or from the working directory when that variable
// is unset, and widens each byte to one wchar_t, which leaves an ASCII path unchanged.
std::wstring GalleryPath() {
  const char* binary = std::getenv("TEST_BINARY_DIR");
  std::string path = std::string(binary != nullptr ? binary : ".") + "/tests/fixtures/window_gallery/window_gallery.exe";
  return std::wstring(path.begin(), path.end());
}

class ResourcesTest : public testing::Test {
 protected:
  void SetUp() override {
    // Loading as a data file and image resource maps the executable only so its resources can be
    // read, without running any of its code.
    module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr) << "cannot load " << std::string(path.begin(), path.end()) << ", error " << GetLastError();
  }
  void TearDown() override {
    if (module != nullptr) FreeLibrary(module);
  }

  // Initialised before SetUp runs, so ManifestTest and the version test read the same file that
  // SetUp loaded.
  std::wstring path = GalleryPath();
  HMODULE module = nullptr;
};

TEST_F(ResourcesTest, TheIconLoadsAtTheSizeTheWindowClassesAskFor) {
  // With a requested size of 56 and no flags, the loader picks the nearest image and scales it, so
  // the colour bitmap checked below must come out at 56 by 56.
  HICON icon = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(101), IMAGE_ICON, 56, 56, 0));
  ASSERT_NE(icon, nullptr) << "error " << GetLastError();
  ICONINFO info{};
  // GetIconInfo makes copies of the colour and mask bitmaps that the caller owns, which is why
  // both are deleted after the check.
  ASSERT_TRUE(GetIconInfo(icon, &info));
  BITMAP colour{};
  GetObjectW(info.hbmColor, sizeof colour, &colour);
  EXPECT_EQ(colour.bmWidth, 56);
  EXPECT_EQ(colour.bmHeight, 56);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  DestroyIcon(icon);

  // Every size of the picture is there for the shell.
  for (int size : {16, 32, 48, 256}) {
    HICON exact = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(101), IMAGE_ICON, size, size, 0));
    EXPECT_NE(exact, nullptr) << size;
    if (exact != nullptr) DestroyIcon(exact);
  }
}

TEST_F(ResourcesTest, TheManifestAsksForAdministratorRightsWithoutUiAccess) {
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
  ASSERT_NE(found, nullptr);
  const auto* bytes = static_cast<const char*>(LockResource(LoadResource(module, found)));
  ASSERT_NE(bytes, nullptr);
  // The manifest resource carries no terminating zero, so its length comes from SizeofResource.
  const std::string manifest(bytes, SizeofResource(module, found));
  // The text must match byte for byte, so changing the attribute order or spacing in the manifest
  // fails this test.
  EXPECT_NE(manifest.find(R"(<requestedExecutionLevel level="requireAdministrator" uiAccess="false"/>)"),
            std::string::npos)
      << manifest;
}

// The system's reading of the manifest: the activation context made from it.
class ManifestTest : public ResourcesTest {
 protected:
  void SetUp() override {
    ResourcesTest::SetUp();
    ACTCTXW request{};
    request.cbSize = sizeof request;
    request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    request.lpSource = path.c_str();
    request.lpResourceName = MAKEINTRESOURCEW(1);
    // The system reads manifest resource 1 from the file at path itself, separately from the
    // module that ResourcesTest loaded.
    context = CreateActCtxW(&request);
    ASSERT_NE(context, INVALID_HANDLE_VALUE) << "error " << GetLastError();
  }
  void TearDown() override {
    if (context != INVALID_HANDLE_VALUE) ReleaseActCtx(context);
    // Releases the context first and then frees the module, the reverse of the order in SetUp.
    ResourcesTest::TearDown();
  }

  std::wstring Setting(const wchar_t* nameSpace, const wchar_t* name) const {
    wchar_t value[128] = L"";
    SIZE_T written = 0;
    // A failed query, for example a setting that is absent or longer than 128 characters, gives
    // "(none)", so the assertion shows a readable mismatch.
    if (!QueryActCtxSettingsW(0, context, nameSpace, name, value, std::size(value), &written)) return L"(none)";
    return value;
  }

  HANDLE context = INVALID_HANDLE_VALUE;
};

std::string Utf8(const std::wstring& text) {
  std::string bytes;
  // Characters below 0x80 are kept and every other one becomes '?', which is enough to compare
  // ASCII settings and print them in messages.
  for (wchar_t c : text) bytes += c < 0x80 ? static_cast<char>(c) : '?';
  return bytes;
}

TEST_F(ManifestTest, TheWindowsFollowTheDpiOfEachMonitor) {
  // Per-monitor v2 where the system knows it, per-monitor before; the older element for systems
  // that read only that one.
  EXPECT_EQ(Utf8(Setting(L"http://schemas.microsoft.com/SMI/2016/WindowsSettings", L"dpiAwareness")),
            "PerMonitorV2, PerMonitor");
  EXPECT_EQ(Utf8(Setting(L"http://schemas.microsoft.com/SMI/2005/WindowsSettings", L"dpiAware")), "true/pm");
}

TEST_F(ManifestTest, WindowsTenAndElevenAreTheSupportedSystems) {
  SIZE_T needed = 0;
  // The first call has no buffer and only reports the size it needs; the second call fills the
  // buffer.
  QueryActCtxW(0, context, nullptr, CompatibilityInformationInActivationContext, nullptr, 0, &needed);
  ASSERT_GT(needed, 0u) << "error " << GetLastError();
  std::vector<unsigned char> buffer(needed);
  ASSERT_TRUE(QueryActCtxW(0, context, nullptr, CompatibilityInformationInActivationContext, buffer.data(),
                           buffer.size(), &needed))
      << "error " << GetLastError();
  // The layout of Windows 10's SDK, which Wine follows: each element ends with the highest version
  // tested, which mingw-w64's header lacks.
  struct Element {
    GUID id;
    ACTCTX_COMPATIBILITY_ELEMENT_TYPE type;
    ULONGLONG maxVersionTested;
  };
  struct Information {
    DWORD count;
    Element elements[1];
  };
  // The structure holds exactly one element, so a manifest that lists any other number of systems
  // gives a different size.
  ASSERT_EQ(needed, sizeof(Information)) << "one element";
  Information information{};
  // Copied out because the byte buffer need not be aligned for the GUID and the 64-bit field.
  std::memcpy(&information, buffer.data(), sizeof information);
  // Windows 10 and 11 share one identifier.
  constexpr GUID kWindows10{0x8e0f7a12, 0xbfb3, 0x4fe8, {0xb9, 0xa5, 0x48, 0xfd, 0x50, 0xa1, 0x5a, 0x9a}};
  ASSERT_EQ(information.count, 1u);
  EXPECT_EQ(information.elements[0].type, ACTCTX_COMPATIBILITY_ELEMENT_TYPE_OS);
  EXPECT_TRUE(IsEqualGUID(information.elements[0].id, kWindows10));
}

TEST_F(ManifestTest, TheControlsAreThoseOfCommonControlsSix) {
  // The program's own assembly is the first; its one dependency the second.
  DWORD index = 2;
  SIZE_T needed = 0;
  // Same two-call pattern as the compatibility query, this time asking about the assembly at index
  // 2.
  QueryActCtxW(0, context, &index, AssemblyDetailedInformationInActivationContext, nullptr, 0, &needed);
  ASSERT_GT(needed, 0u) << "error " << GetLastError();
  std::vector<unsigned char> buffer(needed);
  ASSERT_TRUE(QueryActCtxW(0, context, &index, AssemblyDetailedInformationInActivationContext, buffer.data(),
                           buffer.size(), &needed))
      << "error " << GetLastError();
  const auto* assembly = reinterpret_cast<const ACTIVATION_CONTEXT_ASSEMBLY_DETAILED_INFORMATION*>(buffer.data());
  // The encoded identity holds the name, public key token and version as text, so plain substring
  // searches check each of them.
  const std::string identity = Utf8(assembly->lpAssemblyEncodedAssemblyIdentity);
  EXPECT_NE(identity.find("Microsoft.Windows.Common-Controls"), std::string::npos) << identity;
  EXPECT_NE(identity.find("6595b64144ccf1df"), std::string::npos) << identity;
  EXPECT_NE(identity.find("version=\"6."), std::string::npos) << identity;
}

TEST_F(ResourcesTest, TheVersionIsTheProgramsVersion) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  ASSERT_GT(size, 0u) << "error " << GetLastError();
  // The std::string serves only as a byte buffer of the size reported above.
  std::string block(size, '\0');
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // The root path "\\" yields the fixed-size version block rather than a string value.
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  // The version the build was given (project() in CMakeLists.txt), as major.minor.patch.0.
  unsigned major = 0, minor = 0, patch = 0;
  // BUILD_VERSION must hold three numbers; 1.2.3, for example, gives 0x00010002 in the high word
  // and 0x00030000 in the low word.
  ASSERT_EQ(std::sscanf(BUILD_VERSION, "%u.%u.%u", &major, &minor, &patch), 3) << BUILD_VERSION;
  EXPECT_EQ(fixed->dwFileVersionMS, major << 16 | minor);
  EXPECT_EQ(fixed->dwFileVersionLS, patch << 16);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

  wchar_t* text = nullptr;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\StringFileInfo\\041104B0\\ProductVersion",
                             reinterpret_cast<void**>(&text), &length));
  // Putting L"" next to the macro turns BUILD_VERSION, a string literal, into a wide literal that
  // can be compared with the resource text.
  EXPECT_STREQ(text, L"" BUILD_VERSION);
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\StringFileInfo\\041104B0\\FileDescription",
                             reinterpret_cast<void**>(&text), &length));
  EXPECT_STREQ(text, L"ロコミル取得ソフト");
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\StringFileInfo\\041104B0\\LegalCopyright",
                             reinterpret_cast<void**>(&text), &length));
  EXPECT_STREQ(text, APP_COPYRIGHT_TEXT);
  EXPECT_TRUE(std::wstring(text).starts_with(L"Copyright © 20")) << text;
}

}  // namespace
