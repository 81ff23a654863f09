// Where the product keeps its component library, from its settings.
#pragma once

#include <string>

/// The library folder setting plus one path separator; a lone separator when
/// the setting is missing or empty; empty (the current folder) when the
/// product's keys are missing or the setting is not text.
std::string ReadLibraryFolder();
