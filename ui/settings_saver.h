#pragma once
// How the login and settings windows save the configuration: the entry point hands them the
// configuration writer, tests hand them a recorder. Without one nothing is saved. The same for the
// start at sign-in, which the settings window turns on and off.

#include <functional>

class DataHandler;

using SettingsSaver = std::function<bool(DataHandler* app)>;

// Registers (true) or removes (false) the program's sign-in task; false when that failed (and has
// been logged).
using StartAtSignInSetter = std::function<bool(bool wanted)>;
