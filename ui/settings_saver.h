#pragma once
// How the login and settings windows save the configuration: the entry point hands them the
// configuration writer, tests hand them a recorder. Without one nothing is saved.

#include <functional>

class DataHandler;

using SettingsSaver = std::function<bool(DataHandler* app)>;
