// The names this program shares with the product, its library and the
// runtime: where each is found, and what it is called.
#pragma once

namespace product {

/// The product's settings key below the machine's settings root, and the
/// subkey and value that name the library folder.
inline constexpr char kSettingsKey[] = "\\SOFTWARE\\Corvanta\\Quarvel\\1";
inline constexpr char kSettingsSubkey[] = "EvalApp";
inline constexpr char kLibraryFolderValue[] = "CurveFitDir";

/// Library files are named kLibraryPrefix*.kLibraryExtension.
inline constexpr char kLibraryPrefix[] = "Vellicor";
inline constexpr char kLibraryExtension[] = "dll";
/// The library's own runtime folder, beside the library files: removed when
/// older libraries are retired.
inline constexpr char kLibraryRuntimeFolder[] = "Vellicor_mcr";
/// The runtime's registration tool, beside the library files.
inline constexpr char kToolName[] = "mwregsvr.exe";

/// The runtime's program folder below Program Files, written with
/// backslashes: made the current folder and put on the search path.
inline constexpr char kRuntimeProgramFolder[] =
    "\\MathWorks\\MATLAB Component Runtime\\v72\\runtime\\win32";

/// The run log, in the folder the program was started from.
inline constexpr char kLogName[] = "Lumedrin.log";

}  // namespace product
