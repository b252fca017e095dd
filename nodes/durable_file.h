// Replacing a file's contents so that a crash, a kill or a full disk leaves either the old file
// or the new one, each whole: the new bytes go to a temporary file beside the old one, are synced
// to disk and only then renamed over it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nodeterm {

// Why a replace failed: the file that could not be made (the file itself or its backup) and the
// errno value.
struct FileFailure {
  std::string path;
  int error = 0;
  friend bool operator==(const FileFailure&, const FileFailure&) = default;
};

// Replaces the file at `path` by one that holds `bytes`, through a temporary file `path`.<pid>.tmp
// renamed over it. The new file takes the old one's owner, group, mode and access ACL as far as
// this process may set them (a file system without ACLs has none to keep); without an old file,
// it gets its folder's owner as GiveToFolderOwner gives it. An old file that this process may not
// write is not replaced behind its back. Temporaries of `path` left by processes that no longer
// run are removed first. With a `backup` name, the old file is first kept under that name
// (replacing an older one) without ever being taken away from `path`. On failure the old file is
// left whole and no temporary stays.
std::optional<FileFailure> ReplaceFile(const std::string& path, std::string_view bytes,
                                       const std::string& backup = {});

// As root, gives the new file or directory `fd`, made in `directory`, that directory's owner and
// group when it belongs to another user, so that a run through sudo does not leave files in the
// user's folder that the user cannot replace. Does nothing otherwise; a failure leaves the entry
// as it is.
void GiveToFolderOwner(int fd, const std::string& directory);

}  // namespace nodeterm
