/*
 * Recordings lists the files whose names parse as ours, oldest first. Start trims that list by
 * count, sums the sizes of the rest, and opens the first free name as a RecordingFile. Each
 * RecordingFile then keeps the byte bound on every append, recounting and deleting the oldest
 * other recordings only when its running totals say the bound would be crossed. The file keeps its
 * own copy of the folder settings so it can list and delete after Start has returned.
 */
#include "gamelink/recordings_folder.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <system_error>
#include <tuple>

#include "core/plain_file_name.h"

namespace fs = std::filesystem;

namespace {

constexpr char kExtension[] = ".gamerec";

// False when the text is too short to hold `count` characters from `from`.
bool Digits(const std::string& text, std::size_t from, std::size_t count) {
  if (text.size() < from + count) return false;
  return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(from),
                     text.begin() + static_cast<std::ptrdiff_t>(from + count),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// "YYYYMMDD-HHMMSS" with an optional "_N", then the extension: its order among our recordings
// (the date and time, then N; no suffix counts as 1). Nothing when the name is not one of ours.
std::optional<std::tuple<std::string, int>> OrderOf(const std::string& name) {
  // For example "20261217-031736_12.gamerec" gives the order ("20261217-031736", 12), and
  // "20261217-031736.gamerec" gives ("20261217-031736", 1).
  const std::string extension = kExtension;
  if (name.size() <= extension.size() || name.compare(name.size() - extension.size(), extension.size(), extension) != 0)
    return std::nullopt;
  const std::string stem = name.substr(0, name.size() - extension.size());
  if (stem.size() < 15 || !Digits(stem, 0, 8) || stem[8] != '-' || !Digits(stem, 9, 6)) return std::nullopt;
  if (stem.size() == 15) return std::make_tuple(stem.substr(0, 15), 1);
  // Stems longer than 19 characters are rejected, so the suffix has at most three digits and stoi
  // stays well within range.
  if (stem[15] != '_' || stem.size() > 19 || !Digits(stem, 16, stem.size() - 16)) return std::nullopt;
  return std::make_tuple(stem.substr(0, 15), std::stoi(stem.substr(16)));
}

// A file that has vanished or cannot be measured counts as 0 bytes instead of failing the caller.
std::uint64_t SizeOf(const fs::path& path) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(path, error);
  return error ? 0 : static_cast<std::uint64_t>(size);
}

std::string Two(int value) {
  char text[8];
  // %02d pads 7 to "07", and % 100 keeps the result to two digits.
  std::snprintf(text, sizeof text, "%02d", value % 100);
  return text;
}

// A recording's file. Appends go straight to the C library's file and are flushed at once: the
// recorder already gathers seconds of polls into one append.
class RecordingFile : public RecordingOutput {
 public:
  RecordingFile(const RecordingsFolder& owner, fs::path filePath, std::FILE* opened, std::uint64_t others,
                std::uint64_t limit)
      : folder(owner), path(std::move(filePath)), file(opened), othersBytes(others), maxBytes(limit) {}
  ~RecordingFile() override {
    if (file != nullptr) std::fclose(file);
  }

  bool Append(const std::string& bytes, std::string& error) override {
    if (file == nullptr) {
      error = "the file is closed";
      return false;
    }
    // When even deleting every other recording leaves no room, the file is closed, so each later
    // Append fails with "the file is closed".
    if (!MakeRoom(bytes.size())) {
      error = "it alone would exceed the recordings' bound of " + std::to_string(maxBytes) + " bytes";
      return Close();
    }
    // errno is cleared first so that a value left by an earlier call is not reported as this
    // write's cause.
    errno = 0;
    const std::size_t written = std::fwrite(bytes.data(), 1, bytes.size(), file);
    if (written != bytes.size() || std::fflush(file) != 0) {
      error = errno != 0 ? std::strerror(errno) : "the write was refused";
      return Close();
    }
    size += written;
    return true;
  }

  std::string Name() const override { return (fs::path(kRecordingsFolder) / path.filename()).generic_string(); }

 private:
  // Always returns false so the failing paths can return its result directly.
  bool Close() {
    std::fclose(file);
    file = nullptr;
    return false;
  }

  // Deletes the oldest other recordings until `more` bytes fit within the bound.
  bool MakeRoom(std::size_t more) {
    // This fast path uses the others' size as last counted. Only when it fails are the others
    // listed and measured again, since files may have changed meanwhile.
    if (size + more + othersBytes <= maxBytes) return true;
    std::vector<fs::path> others = folder.Recordings();
    // This file is taken out of the list so it is never counted among the others or deleted.
    others.erase(std::remove(others.begin(), others.end(), path), others.end());
    othersBytes = 0;
    for (const fs::path& other : others) othersBytes += SizeOf(other);
    // The list is oldest first, so deletion starts with the oldest. A file that fails to delete is
    // passed over, and its bytes stay counted.
    for (const fs::path& oldest : others) {
      if (size + more + othersBytes <= maxBytes) break;
      const std::uint64_t freed = SizeOf(oldest);
      std::error_code ignored;
      // min keeps the total from wrapping below zero if a file's measured size differs from what
      // was counted.
      if (fs::remove(oldest, ignored)) othersBytes -= std::min(freed, othersBytes);
    }
    return size + more + othersBytes <= maxBytes;
  }

  RecordingsFolder folder;  // a copy: the file may outlive the object that started it
  fs::path path;
  std::FILE* file;
  std::uint64_t size = 0;
  std::uint64_t othersBytes;  // of the other recordings, as last counted
  std::uint64_t maxBytes;
};

}  // namespace

RecordingsFolder::RecordingsFolder(fs::path where, std::size_t files, std::uint64_t bytes)
    : folder(std::move(where)), maxFiles(files), maxBytes(bytes) {}

// The year is written in full and the other fields as two digits: 2026-12-17 03:17:36 gives
// "20261217-031736".
std::string RecordingsFolder::BaseName(const LocalDateTime& t) {
  return std::to_string(t.year) + Two(t.month) + Two(t.day) + "-" + Two(t.hour) + Two(t.minute) + Two(t.second);
}

std::vector<fs::path> RecordingsFolder::Recordings() const {
  std::vector<std::pair<std::tuple<std::string, int>, fs::path>> found;
  std::error_code error;
  // A listing error ends the loop quietly, so a missing or unreadable folder yields an empty list.
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    std::error_code typeError;
    if (!entry->is_regular_file(typeError)) continue;
    // Any program of the user can add files here: a name that is not plain text is none of ours.
    const std::optional<std::string> name = PlainFileName(entry->path());
    if (!name) continue;
    if (auto order = OrderOf(*name)) found.emplace_back(*order, entry->path());
  }
  // The pairs are sorted by timestamp text, then by suffix number. The fixed-width digits make
  // text order chronological, and the number puts "_10" after "_9".
  std::sort(found.begin(), found.end());
  std::vector<fs::path> paths;
  for (auto& [order, path] : found) paths.push_back(std::move(path));
  return paths;
}

std::unique_ptr<RecordingOutput> RecordingsFolder::Start(const LocalDateTime& started, std::string& error) const {
  std::error_code folderError;
  fs::create_directories(folder, folderError);
  if (folderError) {
    error = "cannot make the folder " + folder.generic_string() + ": " + folderError.message();
    return nullptr;
  }
  std::vector<fs::path> existing = Recordings();
  // Room for the new one among the newest `maxFiles`.
  std::size_t deleted = 0;
  // Deletes from the oldest until fewer than maxFiles remain. With maxFiles 50 and 52 existing,
  // three are deleted, leaving 49 and the new file as the 50th. The second test stops the loop
  // when maxFiles is 0.
  while (existing.size() - deleted >= maxFiles && deleted < existing.size()) {
    std::error_code ignored;
    fs::remove(existing[deleted], ignored);
    ++deleted;
  }
  std::uint64_t others = 0;
  // This is the starting total for the new file's bound check; MakeRoom recounts from disk when it
  // is not enough.
  for (std::size_t i = deleted; i < existing.size(); ++i) others += SizeOf(existing[i]);

  const std::string base = BaseName(started);
  // Tries the bare name, then _2 through _99. A name whose existence cannot be checked counts as
  // taken.
  for (int number = 1; number <= 99; ++number) {
    std::string name = base;
    if (number > 1) {
      name += '_';
      name += std::to_string(number);
    }
    const fs::path path = folder / (name + kExtension);
    std::error_code existsError;
    if (fs::exists(path, existsError) || existsError) continue;
    errno = 0;
    // A failure to create the file ends the search instead of trying the next number.
    std::FILE* file = std::fopen(path.string().c_str(), "wb");
    if (file == nullptr) {
      error = "cannot create " + path.generic_string() + ": " + (errno != 0 ? std::strerror(errno) : "refused");
      return nullptr;
    }
    return std::make_unique<RecordingFile>(*this, path, file, others, maxBytes);
  }
  error = "every name for " + base + " is taken";
  return nullptr;
}
