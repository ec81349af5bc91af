#pragma once
// Where the kinematics library is looked for when the caller names no file.

#include <optional>
#include <string>
#include <vector>

namespace velmora::core {

struct LibrarySearch {
    std::vector<std::string> file_names;  // named in the not-found message
    std::vector<std::string> candidates;  // tested in this order
};

// The candidates are relative to the process's working directory, not to this module.
LibrarySearch library_search_for(const std::string& system_name);

// The first candidate that exists (a directory counts), or nothing.
std::optional<std::string> find_library(const LibrarySearch& search);

std::string library_not_found_message(const LibrarySearch& search);

// A relative path with a directory part made absolute against the working directory, which is
// where the loader would resolve it anyway. The loader recognises an already loaded library by
// the name it was given, so "./libkinlink.so" from another directory would otherwise return the
// first one loaded. Bare file names are left to the loader's own search.
std::string pin_to_working_directory(const std::string& path);

}  // namespace velmora::core
