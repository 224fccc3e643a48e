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

# One library per folder, each linked to the folders it may use, from the roof to the ground:
#   app -> ui -> tracking -> account -> transport, storage -> wire -> core
#                  tracking -> gamelink -> platform -> core
# The same rule as scripts/check-includes.sh: a library that used a folder above it would not link.
function(add_folder_library name folder)
  collect_sources(sources ${folder})
  if(folder STREQUAL "app")
    # The entry point and the service's origin are the program's own; the loop's Win32 platform
    # needs the windows.
    list(FILTER sources EXCLUDE REGEX "/app/((program_entry|window_loop_platform)_win|service_base_url)\\.cpp$")
  endif()
  add_library(${name} STATIC ${sources})
  target_link_libraries(${name} PUBLIC ${ARGN})
endfunction()

add_folder_library(program_core core third_party)
target_include_directories(program_core PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
add_folder_library(program_platform platform program_core)
if(WIN32)
  # taskschd and uuid: the Task Scheduler's and the known folders' ids (static libraries, no DLL);
  # ws2_32: the keep-alive times of the HTTPS client's connections.
  target_link_libraries(program_platform PUBLIC psapi ntdll advapi32 taskschd uuid ws2_32 delay_loaded_system_dlls)
endif()
add_folder_library(program_gamelink gamelink program_platform)
add_folder_library(program_wire wire program_core)
add_folder_library(program_storage storage program_wire program_platform)
add_folder_library(program_transport transport program_wire program_platform)
add_folder_library(program_account account program_transport program_storage)
add_folder_library(program_tracking tracking program_account program_gamelink)
add_folder_library(program_app app program_tracking)

if(WIN32)
  add_folder_library(program_ui ui program_tracking)
  target_sources(program_app PRIVATE ${CMAKE_SOURCE_DIR}/app/window_loop_platform_win.cpp)
  target_link_libraries(program_app PUBLIC program_ui)
  file(GLOB PROGRAM_RESOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/*.rc)
  # windres reads the manifest and the icon the script names, which no dependency scan sees: a change
  # to them builds the resources again (the window gallery, which carries them too, does the same).
  file(GLOB PROGRAM_RESOURCE_INPUTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/*.manifest
       ${CMAKE_SOURCE_DIR}/resources/*.ico)
  set_source_files_properties(${PROGRAM_RESOURCES} PROPERTIES OBJECT_DEPENDS "${PROGRAM_RESOURCE_INPUTS}")
  # The program, and its local build for the demo and the whole-system tests: the same code
  # posting to the development service on this machine (see LOCAL_SERVICE_PORT), and the local build
  # again for each further whole-system test shard (see SYSTEM_TEST_SHARDS). They share the entry
  # point, compiled once; each compiles only the service's origin with its own build settings.
  add_library(program_entry OBJECT app/program_entry_win.cpp)
  target_link_libraries(program_entry PUBLIC program_app)
  set(settings_of_locomil_acquirer ${CMAKE_BINARY_DIR}/generated)
  set(settings_of_locomil_acquirer_local ${CMAKE_BINARY_DIR}/generated-local)
  set(programs locomil_acquirer locomil_acquirer_local)
  foreach(shard IN LISTS LOCAL_SHARD_PROGRAMS)
    list(APPEND programs locomil_acquirer_local_${shard})
    set(settings_of_locomil_acquirer_local_${shard} ${CMAKE_BINARY_DIR}/generated-local-${shard})
  endforeach()
  foreach(program IN LISTS programs)
    add_executable(${program} WIN32 app/service_base_url.cpp ${PROGRAM_RESOURCES})
    target_link_libraries(${program} PRIVATE program_entry program_app)
    target_link_options(${program} PRIVATE -municode)
    target_include_directories(${program} BEFORE PRIVATE ${settings_of_${program}})
  endforeach()
endif()
