/*
 * Reads the library folder setting and ends it with a separator, so callers can append file names
 * directly.
 */
#include "core/ProductSettings.h"

#include "core/Product.h"
#include "platform/Platform.h"

std::string ReadLibraryFolder() {
  // One key object: opening the subkey closes the product key.
  platform::RegistryKey key;
  const std::string productKey = product::kSettingsKey;
  if (!key.Open(productKey) || !key.Open(productKey + "\\" + product::kSettingsSubkey)) {
    return {};
  }
  const auto value = key.Value(product::kLibraryFolderValue);
  // Tested before the kind, so an empty value that is not text also gives the separator.
  if (!value || value->size == 0) return std::string(1, platform::kPathSeparator);
  if (value->kind != platform::RegistryValue::Kind::Text) return {};
  return value->text + platform::kPathSeparator;
}
