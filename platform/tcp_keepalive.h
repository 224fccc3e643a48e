#pragma once
// TCP keep-alive on a connection: while it is idle, the system sends probes, which keep the state a
// router holds for it and end it with an error when the other side no longer answers.

#include <chrono>
#include <cstdint>

namespace platform {

// Turns keep-alive on for the connected socket `socket` (the platform's socket handle): the first
// probe after `idle` without traffic, then one every `interval`. False when the system refused it
// (the connection works as before, only without probes).
bool EnableTcpKeepAlive(std::uintptr_t socket, std::chrono::seconds idle, std::chrono::seconds interval);

}  // namespace platform
