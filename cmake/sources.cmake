# Sources are collected by folder so that adding a file needs no edit here. Platform code is split by
# file name, not by #ifdef: `*_win.cpp` and `platform/win32/` build only for Windows, `*_posix.cpp`
# and `platform/posix/` only natively.

function(collect_sources out)
  set(result)
  foreach(folder IN LISTS ARGN)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
    list(APPEND result ${found})
  endforeach()
  if(WIN32)
    list(FILTER result EXCLUDE REGEX "(_posix\\.cpp$|/platform/posix/)")
  else()
    list(FILTER result EXCLUDE REGEX "(_win\\.cpp$|/platform/win32/)")
  endif()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# Everything but the windows and the entry point: the portable logic and the platform seams.
collect_sources(PROGRAM_SOURCES core gamelink tracking server platform app)
list(FILTER PROGRAM_SOURCES EXCLUDE REGEX "/app/(program_entry|window_loop_platform)_win\\.cpp$")
add_library(program_logic STATIC ${PROGRAM_SOURCES})
target_include_directories(program_logic PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
target_link_libraries(program_logic PUBLIC third_party)
if(WIN32)
  target_link_libraries(program_logic PUBLIC psapi version shell32 advapi32 user32 gdi32 comctl32)
endif()

if(WIN32)
  collect_sources(UI_SOURCES ui)
  list(APPEND UI_SOURCES ${CMAKE_SOURCE_DIR}/app/window_loop_platform_win.cpp)
  if(UI_SOURCES)
    add_library(program_ui STATIC ${UI_SOURCES})
    target_link_libraries(program_ui PUBLIC program_logic)
  endif()
  if(EXISTS ${CMAKE_SOURCE_DIR}/app/program_entry_win.cpp)
    file(GLOB PROGRAM_RESOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/*.rc)
    # The program, and its local build for the demo and the whole-system tests: the same code
    # posting to the development service on this machine (see LOCAL_SERVICE_PORT).
    foreach(program locomil_acquirer locomil_acquirer_local)
      add_executable(${program} WIN32 app/program_entry_win.cpp ${PROGRAM_RESOURCES})
      target_link_libraries(${program} PRIVATE program_ui program_logic)
      target_link_options(${program} PRIVATE -municode)
    endforeach()
    target_include_directories(locomil_acquirer_local BEFORE PRIVATE ${CMAKE_BINARY_DIR}/generated-local)
  endif()
endif()
