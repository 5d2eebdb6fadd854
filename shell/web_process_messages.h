#pragma once

// The messages the shell sends to the module it has the web process load
// (web-process/). Header only: the module links nothing of the shell.

namespace morvek::shell {

// Asks for a full collection of the page's script heap (see
// collection_schedule.h for when). Its parameter, a boolean, says whether
// the memory freed is then given back to the system. The module replies
// with what it did, for the shell's log (kCollectedReplyType): whether
// memory went back to the system, the collection's and the giving back's
// time in microseconds, and the process's resident memory in KiB before and
// after the giving back.
inline constexpr char kCollectGarbageMessage[] = "morvek:collect-garbage";
inline constexpr char kCollectedReplyType[] = "(btttt)";

// The module's folder, beside the program, and its file there.
inline constexpr char kWebProcessModuleFolder[] = "web-process";
inline constexpr char kWebProcessModuleFile[] = "morvek-web-process.so";

}  // namespace morvek::shell
