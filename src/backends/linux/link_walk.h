#pragma once
// The settings file's place, reached from the config folder down. A symbolic link
// on the way is followed only when its owner is the process's user or root, as the
// kernel's protected_symlinks rule has it for shared folders: a run as root must
// not be led by a user's link into a folder of root's. What lies above the config
// folder (a home that is itself a link) is the system's and is taken as it is.
#include <sys/types.h>

#include <string>
#include <vector>

namespace zr806 {

struct LinkWalk {
  std::string path;          // the file's path with every link on the way resolved
  int fileLinks = 0;         // links followed at the file's own place
  bool folderFound = false;  // the file's folder exists: `folder` names it
  dev_t folderDev = 0;       // the folder's identity when the walk reached it
  ino_t folderIno = 0;
  std::string problem;  // why the file cannot be reached, for "the settings file X ..."
};

// `configFolder` is the config folder; `below` the names under it down to the file
// ("zr806", "zr806.ini"). The file's own link must be the process's: another
// user's file link could point a save at a file of theirs.
LinkWalk WalkToFile(const std::string& configFolder, const std::vector<std::string>& below);

}  // namespace zr806
