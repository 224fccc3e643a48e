// The program's resources (resources/program.rc) as linked into an executable: the icon the window
// classes load, the manifest's execution level, and the version. window_gallery carries the same
// resource script as the program.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app_version.h"

namespace {

std::wstring GalleryPath() {
  const char* binary = std::getenv("TEST_BINARY_DIR");
  std::string path = std::string(binary != nullptr ? binary : ".") + "/tests/fixtures/window_gallery/window_gallery.exe";
  return std::wstring(path.begin(), path.end());
}

class ResourcesTest : public testing::Test {
 protected:
  void SetUp() override {
    module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr) << "cannot load " << std::string(path.begin(), path.end()) << ", error " << GetLastError();
  }
  void TearDown() override {
    if (module != nullptr) FreeLibrary(module);
  }

  std::wstring path = GalleryPath();
  HMODULE module = nullptr;
};

TEST_F(ResourcesTest, TheIconLoadsAtTheSizeTheWindowClassesAskFor) {
  HICON icon = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(101), IMAGE_ICON, 56, 56, 0));
  ASSERT_NE(icon, nullptr) << "error " << GetLastError();
  ICONINFO info{};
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
  const std::string manifest(bytes, SizeofResource(module, found));
  EXPECT_NE(manifest.find(R"(<requestedExecutionLevel level="requireAdministrator" uiAccess="false"/>)"),
            std::string::npos)
      << manifest;
}

TEST_F(ResourcesTest, TheVersionIsTheProgramsVersion) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  ASSERT_GT(size, 0u) << "error " << GetLastError();
  std::string block(size, '\0');
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00130000u);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

  wchar_t* text = nullptr;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\StringFileInfo\\041104B0\\ProductVersion",
                             reinterpret_cast<void**>(&text), &length));
  EXPECT_STREQ(text, L"1.0.19");
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\StringFileInfo\\041104B0\\FileDescription",
                             reinterpret_cast<void**>(&text), &length));
  EXPECT_STREQ(text, L"ロコミル取得ソフト");
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\StringFileInfo\\041104B0\\LegalCopyright",
                             reinterpret_cast<void**>(&text), &length));
  EXPECT_STREQ(text, APP_COPYRIGHT_TEXT);
  EXPECT_TRUE(std::wstring(text).starts_with(L"Copyright © 20")) << text;
}

}  // namespace
