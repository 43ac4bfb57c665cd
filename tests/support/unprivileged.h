#pragma once
// Permission bits do not stop the superuser, and CI runs as root. While one of these lives, a
// test run as root acts as the unprivileged user nobody (its effective user and group; the real
// ones stay root, so the end of the scope can take root back), and the folder it works in is
// given to nobody first. Not as root: nothing changes.

#include <QString>

class AsUnprivilegedUser {
public:
    // Gives `folder` and everything in it to nobody, then becomes nobody.
    explicit AsUnprivilegedUser(const QString& folder);
    ~AsUnprivilegedUser();
    AsUnprivilegedUser(const AsUnprivilegedUser&) = delete;
    AsUnprivilegedUser& operator=(const AsUnprivilegedUser&) = delete;

private:
    bool m_switched = false;
};
