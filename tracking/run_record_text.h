#pragma once
// The texts of a run's record as the record window ("運転の記録") shows them: its heading, and one
// row per stop. UTF-8.

#include <string>
#include <vector>

#include "tracking/run_journal.h"
#include "wire/stop_figures.h"

// The run's line, train number and the date it started, "山手線　1234G　2026/12/16 22:41".
std::string RunHeadingText(const RunEntry& run);

// One stop's cells in the order of the window's columns: 駅 (the station index the game gives), 到着,
// 発車 ("H:MM:SS"), 停止位置との差 (m) (two decimals), 最高速度 (km/h) (one decimal), 速度超過 (the highest
// speed above the limit, one decimal), 非常ブレーキ and オーバーラン ("あり"). A value the program did not
// measure (no departure noted, the clock not read yet, no stop distance seen while moving, a number
// that is none) and a fault that did not happen are empty cells.
std::vector<std::string> StopRowTexts(const StopFigures& stop);
