// Where the product keeps its component library, from its registry settings.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "platform/Platform.h"

class ERegistryException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Opens the product's key read-only below HKEY_LOCAL_MACHINE and puts its
/// path in keyPath; none when the key cannot be opened.
std::unique_ptr<Platform::RegistryKey> OpenProductKey(std::string& keyPath);
/// The CurveFitDir setting plus one path delimiter; a lone delimiter when the
/// setting is missing or empty; defaultFolder when the key is missing or the
/// value is not a string.
std::string ReadLibraryFolder(const std::string& defaultFolder);
