#include "store/session.h"

#include "store/encrypted.h"
#include "store/errors.h"
#include "store/files.h"
#include "store/recovery.h"

StoreSession::StoreSession(std::string dir) : m_state(std::move(dir)) {}

StoreSession::~StoreSession() {
    close();
}

StoreSession::Opening StoreSession::Open(const PasswordSource& password) {
    if (!m_lock.tryLock(m_state.dir()))
        return Opening::Locked;
    // A working file of a run that did not end normally may hold changes not in data.dat; only
    // the window's start-up offers them back, so nothing here replaces it.
    if (FileExists(m_state.path(kWorkingFile)) || FileExists(m_state.path(kRecoveryFile))) {
        m_lock.unlock();
        return Opening::Leftover;
    }
    RemoveLeftovers(m_state.dir());
    m_opened = true; // every working file from here on is this session's
    m_state.CurrentKey = DefaultKey();
    m_state.NoPassword = false;
    m_state.Extracted = false;
    m_state.DataFile.assign(m_state.path(kWorkingFile));
    m_state.PwdFile.assign(m_state.path(kUnsealedFile));
    auto refuse = [this](Opening why) {
        close();
        return why;
    };
    try {
        if (!FileExists(m_state.path(kSealedFile))) {
            // A store never saved: an empty working file, saved without password.
            m_state.DataFile.rewrite();
            m_state.DataFile.close();
            m_state.NoPassword = true;
            return Opening::Opened;
        }
        m_state.OpenSealed();
        if (m_state.Encrypted) {
            const std::optional<std::string> pw = password();
            if (!pw)
                return refuse(Opening::NoPassword);
            std::unique_ptr<SealKey> key =
                SealKey::Derive(*pw, m_state.Header.salt, m_state.Header.params);
            if (m_state.OpenEncrypted(*key) != OpenResult::Opened)
                return refuse(Opening::WrongPassword);
            m_state.SetSealKey(std::move(key));
        } else if (!m_state.NoPassword) {
            // The scrambled format with a password, as the window's unlock reads it; the next
            // Save encrypts it with a key made from this password and a new salt.
            const std::optional<std::string> pw = password();
            if (!pw)
                return refuse(Opening::NoPassword);
            m_state.SetKey(PasswordDigest(*pw));
            if (!m_state.Extracted) {
                if (m_state.PwdFile.isOpen())
                    m_state.PwdFile.close();
                m_state.UnsealStore();
            }
            if (!m_state.Extracted || m_state.StoredDigest != m_state.CurrentKey)
                return refuse(Opening::WrongPassword);
            m_state.SetSealKey(SealKey::Derive(*pw, SealKey::NewSalt(), SealKdfParams()));
        }
        if (m_state.PwdFile.isOpen())
            m_state.PwdFile.close();
        DeleteFileQuiet(m_state.path(kUnsealedFile));
    } catch (const EStoreDamaged&) {
        return refuse(Opening::Damaged);
    } catch (...) {
        close();
        throw;
    }
    return Opening::Opened;
}

bool StoreSession::Empty() const {
    return FileSize(workingFile()) == 0;
}

void StoreSession::Save() {
    m_state.SealStore();
}

void StoreSession::close() noexcept {
    if (m_opened) {
        for (TextFile* f : {&m_state.DataFile, &m_state.PwdFile, &m_state.TempFile})
            if (f->isOpen()) {
                try {
                    f->close();
                } catch (const std::exception&) {
                }
            }
        DeleteFileQuiet(m_state.path(kWorkingFile));
        DeleteFileQuiet(m_state.path(kUnsealedFile));
        RemoveLeftovers(m_state.dir());
        m_opened = false;
    }
    m_state.ForgetSealKey();
    m_lock.unlock();
}
