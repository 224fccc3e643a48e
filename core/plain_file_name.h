#pragma once
// The files the program makes in its folders (the outbox's files set aside, the recordings) have
// plain ASCII names. Those folders lie where any program of the user can write, and a name found
// there need not be text at all: on Windows it may hold an unpaired surrogate, which the standard
// library's narrow conversion (path::string) refuses by throwing. A walk of such a folder therefore
// reads each name's own units (wide on Windows) and takes only names that can be one of ours.

#include <filesystem>
#include <optional>
#include <string>

// The file name of `path` when every unit of it is printable ASCII; nothing otherwise.
std::optional<std::string> PlainFileName(const std::filesystem::path& path);
