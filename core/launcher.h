#pragma once
// Starting the game through Steam when the user wants it started and it is not running: the shell
// opens Steam's link for the game on a thread of its own, so the main loop never waits on it. At
// most one launch per run.

#include <functional>

class DataHandler;

inline constexpr char16_t kSteamGameLink[] = u"steam://rungameid/2111630";
inline constexpr char16_t kLaunchingGameText[] = u"ゲームを起動します・・・";

// The launcher thread's work: asks the shell to open the link, logs a refusal, and sets
// game_started of g_dataHandler either way so that the launch is not tried again.
void LaunchApp();

// Starts a detached thread running LaunchApp. Throws std::system_error when no thread can be made.
void StartLauncherThread();

// The main loop's launch check, once per logged-in pass after that pass's game check. `launched` is
// the loop's own flag (never reset); `startLauncher` starts the launcher thread.
void LaunchCheck(DataHandler& app, bool& launched,
                 const std::function<void()>& startLauncher = StartLauncherThread);
