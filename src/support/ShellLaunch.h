// Starting a program through the shell and waiting for it.
#pragma once

#include <cstdint>
#include <string>

/// Starts file with parameters through the shell ("open", in the file's folder,
/// with showCommand), logs the outcome and waits up to timeLimit ms
/// (Platform::kInfinite: no limit). True when the program was started.
bool ExecAndWait(const std::wstring& file, const std::wstring& parameters, std::uint32_t timeLimit,
                 std::uint16_t showCommand);

/// The folder part of a file name: up to the last folder delimiter, without a
/// trailing one unless it follows a drive colon or another delimiter.
std::wstring FileFolder(const std::wstring& file);
