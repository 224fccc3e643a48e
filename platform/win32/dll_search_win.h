#pragma once
// Where the program's DLLs may come from. The program always runs elevated, and the portable zip may
// be unpacked into a folder that any program of the user can write (Downloads): a DLL planted there
// under the name of a system DLL would run as administrator, because Windows looks in the program's
// folder first for every DLL outside its KnownDLLs list. The entry point calls this before anything
// else; the DLLs the program imports that are not KnownDLLs are delay-loaded (cmake/dependencies.cmake),
// so they are first loaded after it, from System32.

#include <cstdint>

namespace platform {
// Limits the search for every DLL loaded by name from now on, by this process and by the DLLs it
// loads, to System32. Returns 0, or the Windows error code when the search could not be limited.
std::uint32_t LoadDllsFromSystem32Only();
}  // namespace platform
