// programFolder: the folder of the running program, where its data files lie.
//
// Linux's process file system names the running program's file in a link of the process: the
// real file, also when the program was started through a symbolic link, so data beside the real
// file are found.
#pragma once

#include <string>

/// The folder of the running program's file, without a trailing "/" (empty for a program that
/// lies directly in "/"). Throws polarcut::Error when the link cannot be read.
std::string programFolder();
