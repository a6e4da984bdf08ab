#pragma once
// The folders the whole application works in. The program entry sets them once, before anything
// else runs (`setUpFolders`), and nothing changes them afterwards; tests give them folders of
// their own.

#include <string>

extern std::string home;           // the user's home folder, no trailing "/"
extern std::string baseDir;        // the data folder
extern std::string activeJobFile;  // baseDir + "/active_job.txt"
