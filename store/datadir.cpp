/*
 * Decides which folder holds the program's data and creates it. The choice works on path text and
 * ready-made answers alone, of the kind the two probes for writability and an install tree give;
 * only those probes and the folder creation touch the file system.
 */
#include "store/datadir.h"

#include "store/errors.h"

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Lexical only: the caller hands in paths the kernel has already resolved
// (/proc/self/exe), and the rule must not touch the file system.
fs::path normal(const fs::path& p) {
    fs::path n = p.lexically_normal();
    // "/usr/bin/" and "/usr/bin" name one folder.
    if (n.has_relative_path() && !n.has_filename())
        n = n.parent_path();
    return n;
}

// Compares whole components from the back, so "/opt/mybin" does not end in "bin".
bool endsWith(const fs::path& path, const fs::path& tail) {
    auto p = path.end();
    auto t = tail.end();
    while (t != tail.begin()) {
        if (p == path.begin() || *--p != *--t)
            return false;
    }
    return true;
}

} // namespace

DataDirChoice ChooseDataDir(const DataDirInputs& in) {
    if (in.dataDirOption) {
        const fs::path given(*in.dataDirOption);
        return {normal(given.is_absolute() ? given : fs::path(in.currentDir) / given).string(),
                DataDirReason::Option};
    }
    if (!in.executable.empty()) {
        const fs::path exeDir = normal(fs::path(in.executable).parent_path());
        const bool inBuiltPrefix =
            !in.installPrefix.empty() && exeDir == normal(fs::path(in.installPrefix) / in.binDir);
        if (!inBuiltPrefix && !in.installTreeAround && in.executableDirWritable)
            return {exeDir.string(), DataDirReason::Portable};
    }
    // Empty and relative values both fail the absolute test and fall through to the next source.
    fs::path base;
    if (fs::path(in.xdgDataHome).is_absolute())
        base = in.xdgDataHome;
    else if (fs::path(in.home).is_absolute())
        base = fs::path(in.home) / ".local/share";
    else
        return {{}, DataDirReason::NoHome};
    return {normal(base / "tolvane").string(), DataDirReason::Installed};
}

bool DirWritable(const std::string& dir) {
    return !dir.empty() && ::access(dir.c_str(), W_OK) == 0;
}

bool InstallTreeAround(const std::string& exeDir, const std::string& binDir,
                       const std::string& markerInTree) {
    const fs::path dir = normal(exeDir);
    const fs::path bin = normal(binDir);
    // An empty tail would match every folder, so it is refused first.
    if (bin.empty() || bin.is_absolute() || !endsWith(dir, bin))
        return false;
    fs::path prefix = dir;
    // One step up per component: "/opt/app/lib/bin" with "lib/bin" leaves "/opt/app".
    for (auto it = bin.begin(); it != bin.end(); ++it)
        prefix = prefix.parent_path();
    // With an error code, a marker that cannot be examined counts as absent instead of throwing.
    std::error_code error;
    return fs::is_regular_file(prefix / markerInTree, error);
}

void MakeDataDir(const std::string& dir) {
    fs::path made;
    for (const fs::path& part : normal(dir)) {
        // Grows from the root: "/", "/a", "/a/b".
        made /= part;
        if (::mkdir(made.c_str(), 0700) == 0 || errno == EEXIST)
            continue;
        // Saved because stat may overwrite errno.
        const int err = errno;
        // Permission to create is not needed for a folder that is already there.
        struct stat st;
        if (::stat(made.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            continue;
        ThrowIoError(err, IoOp::OpenWrite, made.string());
    }
    // EEXIST is also what a plain file gives, so the final path is checked for being a directory.
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0)
        ThrowIoError(errno, IoOp::OpenRead, dir);
    if (!S_ISDIR(st.st_mode))
        ThrowIoError(ENOTDIR, IoOp::OpenRead, dir);
}
