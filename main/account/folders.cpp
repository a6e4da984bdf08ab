/*
 * Plain storage for the shared folder paths, empty until set.
 */
#include "main/account/folders.h"

std::string home;
std::string baseDir;
std::string activeJobFile;
