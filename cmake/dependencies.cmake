# Third-party code, all from Debian: nlohmann-json (binary package), the single-header cpp-httplib
# (source package, Debian's patches applied, prepared by scripts/bootstrap.sh), OpenSSL and SQLite
# (the system's natively; built from Debian's sources for mingw by the bootstrap), GoogleTest (the
# system's natively; compiled for the target from Debian's googletest sources).

set(HTTPLIB_DIR ${DEPS_CACHE}/httplib)
if(NOT EXISTS ${HTTPLIB_DIR}/httplib.h)
  message(FATAL_ERROR "cpp-httplib header missing in ${HTTPLIB_DIR}: run scripts/bootstrap.sh")
endif()

# nlohmann-json lives in /usr/include, which must not reach the mingw compiler whole: expose only
# its own folder through a private include directory.
set(THIRD_PARTY_INCLUDE ${CMAKE_BINARY_DIR}/third_party_include)
file(MAKE_DIRECTORY ${THIRD_PARTY_INCLUDE})
file(CREATE_LINK /usr/include/nlohmann ${THIRD_PARTY_INCLUDE}/nlohmann SYMBOLIC)
file(CREATE_LINK ${HTTPLIB_DIR}/httplib.h ${THIRD_PARTY_INCLUDE}/httplib.h SYMBOLIC)

add_library(third_party INTERFACE)
target_include_directories(third_party SYSTEM INTERFACE ${THIRD_PARTY_INCLUDE})
target_compile_definitions(third_party INTERFACE CPPHTTPLIB_OPENSSL_SUPPORT)

if(WIN32)
  set(MINGW_OPENSSL ${DEPS_CACHE}/openssl-mingw64)
  if(NOT EXISTS ${MINGW_OPENSSL}/lib/libssl.a)
    message(FATAL_ERROR "mingw OpenSSL missing in ${MINGW_OPENSSL}: run scripts/bootstrap.sh")
  endif()
  set(MINGW_SQLITE ${DEPS_CACHE}/sqlite-mingw64)
  if(NOT EXISTS ${MINGW_SQLITE}/lib/libsqlite3.a)
    message(FATAL_ERROR "mingw SQLite missing in ${MINGW_SQLITE}: run scripts/bootstrap.sh")
  endif()
  target_include_directories(third_party SYSTEM INTERFACE ${MINGW_OPENSSL}/include ${MINGW_SQLITE}/include)
  # The program runs elevated and may be unpacked into a folder the user's programs can write, where
  # Windows looks first for every DLL outside its KnownDLLs list. The program imports three such
  # DLLs (version, crypt32, comctl32): linked through delay-import libraries, they are loaded only
  # after the entry point has limited the DLL search to System32 (platform/win32/dll_search_win.h).
  # user32, gdi32, shell32, ole32 and oleaut32 are KnownDLLs, but under Wine user32 imports version.dll and
  # zlib1.dll and the other four import user32, so they are delayed too: then nothing is loaded
  # from the program's folder under Wine either. Everything links these DLLs through this target.
  find_program(MINGW_DLLTOOL NAMES x86_64-w64-mingw32-dlltool REQUIRED)
  find_program(MINGW_NM NAMES x86_64-w64-mingw32-nm REQUIRED)
  add_library(delay_loaded_system_dlls INTERFACE)
  foreach(dll version crypt32 comctl32 user32 gdi32 shell32 ole32 oleaut32)
    find_library(import_library_${dll} NAMES lib${dll}.a REQUIRED)
    set(delay_library ${CMAKE_BINARY_DIR}/delay-import/lib${dll}_delay.a)
    add_custom_command(OUTPUT ${delay_library}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/delay-import
      COMMAND sh ${CMAKE_SOURCE_DIR}/cmake/make-delay-import-library.sh ${import_library_${dll}} ${delay_library}
              ${MINGW_DLLTOOL} ${MINGW_NM}
      DEPENDS ${CMAKE_SOURCE_DIR}/cmake/make-delay-import-library.sh ${import_library_${dll}})
    add_custom_target(delay_import_${dll} DEPENDS ${delay_library})
    add_dependencies(delay_loaded_system_dlls delay_import_${dll})
    target_link_libraries(delay_loaded_system_dlls INTERFACE ${delay_library})
  endforeach()

  target_link_libraries(third_party INTERFACE ${MINGW_SQLITE}/lib/libsqlite3.a
    ${MINGW_OPENSSL}/lib/libssl.a ${MINGW_OPENSSL}/lib/libcrypto.a ws2_32 delay_loaded_system_dlls bcrypt)
  add_compile_definitions(UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0A00)
  add_link_options(-static -static-libgcc -static-libstdc++)

  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  # Test code, like ours (tests/CMakeLists.txt): optimised less than the program.
  target_compile_options(gtest PRIVATE -O1)
  target_compile_options(gmock PRIVATE -O1)

  # Windows test executables run under Wine, in a prefix of this build folder.
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/scripts/wine-run.sh ${CMAKE_BINARY_DIR}/wineprefix)
else()
  find_package(OpenSSL 3.0 REQUIRED)
  find_package(Threads REQUIRED)
  find_package(GTest REQUIRED)
  find_package(SQLite3 REQUIRED)
  target_link_libraries(third_party INTERFACE OpenSSL::SSL OpenSSL::Crypto SQLite::SQLite3 Threads::Threads)

  if(SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
  elseif(SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
  elseif(NOT SANITIZE STREQUAL "")
    message(FATAL_ERROR "SANITIZE must be empty, 'address' or 'thread'")
  endif()
  # A sanitizer's report needs function names and lines, not variables: line tables only, which
  # builds a tenth faster and smaller. The native preset keeps full debug information for a debugger.
  if(NOT SANITIZE STREQUAL "")
    add_compile_options($<$<CONFIG:Debug>:-g1>)
  endif()
endif()

add_compile_options(-Wall -Wextra)
