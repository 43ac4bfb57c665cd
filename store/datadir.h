#pragma once
// Which directory holds the program's files. A copy run from a folder it can
// write keeps them beside itself (a portable copy, the build tree); an
// installed program cannot, so it keeps them in the user's XDG data folder.

#include <optional>
#include <string>

// What the choice depends on, looked up by the caller so that the rule itself
// touches nothing.
struct DataDirInputs {
    std::string executable;    // absolute path of the running program; "" when unknown
    std::string installPrefix; // the prefix the program was built to be installed under
    std::string binDir;        // where executables go under a prefix ("bin")
    // The program's folder lies inside an install tree: it ends in binDir and
    // the tree beside it holds the program's installed desktop entry. Catches
    // an install made with another prefix than the built one (cmake --install
    // --prefix, DESTDIR, an unpacked package).
    bool installTreeAround = false;
    bool executableDirWritable = false;
    std::string xdgDataHome; // $XDG_DATA_HOME; "" when unset
    std::string home;        // $HOME, or the password database's home; "" when unknown
    std::optional<std::string> dataDirOption; // --data-dir, as given
    std::string currentDir;                   // what a relative --data-dir is taken from
};

enum class DataDirReason {
    Option,    // --data-dir
    Portable,  // the executable's folder
    Installed, // $XDG_DATA_HOME/tolvane or ~/.local/share/tolvane
    NoHome,    // installed, but neither XDG_DATA_HOME nor HOME says where home is
};

struct DataDirChoice {
    std::string dir; // absolute; "" for NoHome
    DataDirReason reason;
};

// --data-dir DIR wins. Otherwise the executable's folder, unless the program
// is installed: its folder is <installPrefix>/<binDir>, or lies in an install
// tree, or is not writable. An installed program uses $XDG_DATA_HOME/tolvane
// (an absolute XDG_DATA_HOME only, as the XDG base-directory rules ask), else
// $HOME/.local/share/tolvane. Pure: looks at nothing but its inputs.
DataDirChoice ChooseDataDir(const DataDirInputs& in);

// Whether the current user may create files in dir (access(2) with W_OK: the
// superuser may write almost anywhere, a read-only file system refuses all).
bool DirWritable(const std::string& dir);

// Whether exeDir is <p>/<binDir> for a p holding <p>/<markerInTree>.
bool InstallTreeAround(const std::string& exeDir, const std::string& binDir,
                       const std::string& markerInTree);

// Creates dir and every missing folder above it with mode 0700 (the XDG rule
// for the user's data folders); folders that exist are left as they are.
// Raises EInOutError when a folder cannot be made or dir is not a directory.
void MakeDataDir(const std::string& dir);
