// Decisions that depend on what the system says, as small pure functions, so
// that one table of cases can test each under Windows' answers and Wine's.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

namespace platform {

/// True when the entry listed as name in a folder is a link, or was reached
/// through one. attributes: what the listing and the entry itself, opened
/// with FILE_FLAG_OPEN_REPARSE_POINT, said; resolvedEntry: the path that open
/// resolved to; resolvedFolder: the folder's path with its own links resolved
/// (either empty when the system could not say). Windows marks a link as a
/// reparse point; Wine reaches what a link points to whatever the flags, and
/// there only a resolved path other than the folder's plus the name tells.
bool IsLink(DWORD attributes, const std::wstring& resolvedEntry, const std::wstring& resolvedFolder,
            const std::wstring& name);

/// True when resolved (a resolved path) is kept (another one), or a folder
/// that holds it at any depth. Names compare without regard to case.
bool Holds(const std::wstring& resolved, const std::wstring& kept);

/// True when deleting a file of these attributes failed with code because
/// another program has it in use, which a restart ends: a sharing violation,
/// or access denied (a loaded image) on a file that is not read-only. Never
/// for a read-only file, whose owner protected it, nor a folder or a link.
bool InUse(DWORD code, DWORD attributes);

/// Which name of a path the shell is handed: its plain full form while that
/// fits the shell's limit, else its short (8.3) name where that fits
/// (shortLength 0: there is none), else none at all.
enum class ShellName { Full, Short, None };
ShellName ChooseShellName(std::size_t fullLength, std::size_t shortLength);

}  // namespace platform
