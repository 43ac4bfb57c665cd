#include "support/unprivileged.h"

#include <QFile>
#include <QtGlobal>

#include <filesystem>
#include <unistd.h>

namespace {
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;
} // namespace

AsUnprivilegedUser::AsUnprivilegedUser(const QString& folder) {
    if (::geteuid() != 0)
        return;
    const std::filesystem::path root = QFile::encodeName(folder).toStdString();
    auto give = [](const std::filesystem::path& p) {
        if (::lchown(p.c_str(), kNobody, kNogroup) != 0)
            qFatal("cannot give %s to nobody", p.c_str());
    };
    give(root);
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        give(e.path());
    // The group first: once the user is nobody, the group can no longer be changed.
    if (::setegid(kNogroup) != 0 || ::seteuid(kNobody) != 0)
        qFatal("cannot become nobody");
    m_switched = true;
}

AsUnprivilegedUser::~AsUnprivilegedUser() {
    if (m_switched && (::seteuid(0) != 0 || ::setegid(0) != 0))
        qFatal("cannot become root again");
}
