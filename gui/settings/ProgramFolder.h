#pragma once
// The program folder holds everything the GUI program reads and writes beside
// itself: Resource.ini, config.ini, the skin folders, Frames and Help.
//  1. The executable's own folder, when it holds Resource.ini and is writable
//     (a portable copy).
//  2. The data folder of the layout, <exe>/../share/lumora, when it holds
//     Resource.ini and is writable (the build tree, which mirrors the install).
//  3. Otherwise (an install owned by root) $XDG_DATA_HOME/Lumora, by default
//     ~/.local/share/Lumora, which is filled with a copy of the installed data;
//     files already there are never overwritten. When that folder cannot be
//     made or filled, the installed data is read where it is.
#include <filesystem>
#include <functional>
#include <string>

struct ProgramFolderProbe {
    std::filesystem::path exeDir;    // folder of the running executable
    std::filesystem::path dataHome;  // the user's data home (XDG)
    std::function<bool(const std::filesystem::path&)> writable;
};

// Applies the rules above; may create and fill the user's folder (rule 3).
std::filesystem::path ChooseProgramFolder(const ProgramFolderProbe& probe);

// The probe for the running process: /proc/self/exe, XDG_DATA_HOME or HOME.
ProgramFolderProbe CurrentProgramProbe();

// The program folder of the running process as wide text, without a trailing
// "/". Every file name of the program is formed by appending "/" and a name.
// `writable`, when given, tells whether the program may write there.
std::u16string ResolveProgramFolder(bool* writable = nullptr);
