#pragma once
// The origin of the service the program posts to, compiled in from the build settings. A file of its
// own, outside the app library: the program and each of its local builds (which post to the
// development service on this machine, each whole-system test shard on a port of its own) compile
// only this file with their own settings, and share everything else.

const char* ServiceBaseUrl();
