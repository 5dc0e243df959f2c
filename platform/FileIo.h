// Small file helpers: appending lines to a log file, and writing a whole buffer to a descriptor.
#pragma once

#include <string>
#include <string_view>

namespace Platform {

// Opens (creating with mode 0644) a file for appending; -1 on failure.
int OpenForAppend(const std::string& path);

// Writes every byte to the descriptor, going on after an interrupted write; false on failure.
bool WriteAll(int fd, std::string_view bytes);

// Writes all bytes at the end of an append descriptor; false on failure.
bool AppendAll(int fd, std::string_view bytes);

// Closes a descriptor if it is valid.
void CloseFd(int fd);

}  // namespace Platform
