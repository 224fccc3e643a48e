#pragma once
// One reading of the game's 21 variables, at fixed offsets from the game's main module (game build
// 1.0.1.654), plus the line slug, train number and master-controller position derived from them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/process_memory.h"

// One row of the read table: how many bytes, where from (offset from the module base, added as a
// signed value), and into which field.
struct GameVarEntry {
  std::int32_t size = 0;
  void* destination = nullptr;
  std::int32_t offset = 0;
};

struct GameSnapshot {
  std::uint8_t isLoaded = 0;
  std::uint8_t isPaused = 0;
  std::uint8_t isRunning = 0;
  std::array<char, 12> trainNumRaw{};
  std::array<char, 128> lineRaw{};
  std::string lineId;    // derived by convertLineID
  std::string trainNum;  // derived by convertTrainNum
  std::int32_t stationIndex = 0;
  double speed = 0;
  std::int32_t speedLimit = 0;
  double stopDistance = 0;
  std::int32_t mascon = 0;  // derived: power notch > 0, brake notch as negative, -9 emergency
  std::int32_t powerNotch = 0;
  std::int32_t brakeNotch = 0;
  double bp = 0;
  std::array<std::int32_t, 3> clockTime{};      // hour, minute, second
  std::array<std::int32_t, 3> arrivalTime{};    // hour, minute, second
  std::array<std::int32_t, 3> departureTime{};  // hour, minute, second

  // Rebuilt at the start of every fill, so a copied record never reads through another's pointers.
  std::vector<GameVarEntry> table;
};

inline constexpr std::int32_t kLoadedFlagOffset = 0xE6D9A0;
inline constexpr std::int32_t kLoadedFlagAlternativeOffset = 0x16F4E78;

// Rebuilds `snapshot.table` for `alternative` (the loaded flag's location).
void BuildReadTable(GameSnapshot& snapshot, bool alternative);

// Rows that lie in one page of the game's memory, one after the other in the table, are read with
// one call: under Wine each ReadProcessMemory stops and resumes the game's thread, and the table's
// 21 rows lie in 13 such runs. A run, with the bytes between its rows, stays inside its page, so
// it reads or fails as its rows would have, and a partial copy cannot split it.
inline constexpr std::uint64_t kReadPageSize = 4096;

// One call of a fill: rows [firstRow, endRow) of the table, `size` bytes from `address` (the lowest
// of their addresses).
struct ReadSpan {
  std::size_t firstRow = 0;
  std::size_t endRow = 0;
  std::uint64_t address = 0;
  std::size_t size = 0;
};

// The call that reads `table[firstRow]` and the rows after it in the same page.
ReadSpan ReadSpanAt(const std::vector<GameVarEntry>& table, std::size_t firstRow, std::uint64_t moduleBase);
// Every call of a fill, in order (rows with offset 0 are skipped, as the fill skips them).
std::vector<ReadSpan> ReadSpans(const std::vector<GameVarEntry>& table, std::uint64_t moduleBase);

// Fills the snapshot from the game; false when the process or base is missing or any read fails.
// On a failed read the rows before its first row keep their new bytes and everything from there on
// keeps its old value.
bool TakeSnapshot(ProcessMemory* process, GameSnapshot& snapshot, std::uint64_t moduleBase, bool alternative);

// The text between the first and second of '/', '\', '_' in the line text (up to its first NUL).
bool convertLineID(const std::array<char, 128>& lineRaw, std::string& out);
// The train number's bytes before the first '_' (NUL bytes included).
bool convertTrainNum(const std::array<char, 12>& trainNumRaw, std::string& out);

// The five lines of the snapshot's "SNAP" section in the error log.
std::vector<std::string> DumpLines(const GameSnapshot& snapshot);
