/*
 * Builds per-platform lists of library file names and relative candidate paths, and picks the
 * first candidate that exists. When none exists, it formats a message naming the file names. It
 * also makes relative paths with a directory part absolute.
 */
#include "core/cartesian/library_search.hpp"

#include <filesystem>
#include <system_error>

namespace velmora::core {

LibrarySearch library_search_for(const std::string& system_name) {
    // Any system name other than exactly "Windows" gets the .so lists.
    if (system_name == "Windows") {
        return {
            {"kinsolve.dll", "libkinsolve.dll"},
            {"./kinsolve.dll", "./libkinsolve.dll", "../lib/kinsolve.dll", "./build/kinsolve.dll"}};
    }
    return {{"libkinlink.so"},
            {"./libkinlink.so", "../lib/libkinlink.so", "./build/libkinlink.so",
             "/usr/local/lib/libkinlink.so"}};
}

std::optional<std::string> find_library(const LibrarySearch& search) {
    for (const auto& candidate : search.candidates) {
        std::error_code unreadable;  // an unreadable candidate counts as absent
        // Only existence is tested, so the first candidate in list order wins, even if it cannot
        // be loaded.
        if (std::filesystem::exists(candidate, unreadable)) {
            return candidate;
        }
    }
    return std::nullopt;
}

std::string library_not_found_message(const LibrarySearch& search) {
    std::string names;
    for (const auto& name : search.file_names) {
        // For the Windows list this yields "kinsolve.dll, libkinsolve.dll".
        names += names.empty() ? name : ", " + name;
    }
    return "Could not find " + names + ". Please specify library_path explicitly.";
}

std::string pin_to_working_directory(const std::string& path) {
    const std::filesystem::path given(path);
    // "libkinlink.so" has no slash and is returned unchanged for the loader's search;
    // "../lib/libkinlink.so" is made absolute.
    if (path.find('/') == std::string::npos || given.is_absolute()) {
        return path;
    }
    std::error_code no_working_directory;
    const auto absolute = std::filesystem::absolute(given, no_working_directory);
    // If the working directory cannot be found, the path is returned as given.
    return no_working_directory ? path : absolute.string();
}

}  // namespace velmora::core
