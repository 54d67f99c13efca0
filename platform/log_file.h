// The log file's place and the file itself: opened for appending, private
// to the user, and renamed aside when it grows past its cap.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace plat {

// $XDG_STATE_HOME when it is an absolute path, else $HOME/.local/state.
std::string StateHome();

// Opens `path` for appending; a new file is made with mode 0600. nullptr
// when that fails. `size` gets the file's length.
std::FILE* OpenPrivateAppend(const std::string& path, uint64_t& size);
// mkdir -p, with mode 0700 for the folders it makes; false when `dir` is
// not a folder afterwards.
bool MakePrivateFolders(const std::string& dir);

// Renames `from` to `to`, replacing `to`; false when that fails.
bool ReplaceFile(const std::string& from, const std::string& to);

}  // namespace plat
