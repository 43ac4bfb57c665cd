#include "sync/secrets.h"

// glib's headers use "signals" as a member name, which Qt defines as a macro.
#undef signals
#include <libsecret/secret.h>

#include <atomic>

namespace cardsync {

namespace {

std::atomic_bool g_disabled{false};

const SecretSchema* schema() {
    static const SecretSchema s = {"org.example.tolvane.CardDAV",
                                   SECRET_SCHEMA_NONE,
                                   {{"server", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                   0,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr};
    return &s;
}

// No session bus at all: libsecret would only fail after trying to start one.
bool noBus() {
    return g_disabled || !qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS");
}

} // namespace

std::optional<QString> LookUpPassword(const QUrl& server, const QString& user) {
    if (noBus())
        return std::nullopt;
    const QByteArray s = server.toString().toUtf8(), u = user.toUtf8();
    GError* error = nullptr;
    gchar* password = secret_password_lookup_sync(schema(), nullptr, &error, "server",
                                                  s.constData(), "user", u.constData(), nullptr);
    if (error)
        g_error_free(error);
    if (!password)
        return std::nullopt;
    QString result = QString::fromUtf8(password);
    secret_password_free(password);
    return result;
}

bool StorePassword(const QUrl& server, const QString& user, const QString& password) {
    if (noBus())
        return false;
    const QByteArray s = server.toString().toUtf8(), u = user.toUtf8(), p = password.toUtf8();
    const QByteArray label = "Tolvane CardDAV " + u + " @ " + s;
    GError* error = nullptr;
    const gboolean ok = secret_password_store_sync(
        schema(), SECRET_COLLECTION_DEFAULT, label.constData(), p.constData(), nullptr, &error,
        "server", s.constData(), "user", u.constData(), nullptr);
    if (error)
        g_error_free(error);
    return ok;
}

void ForgetPassword(const QUrl& server, const QString& user) {
    if (noBus())
        return;
    const QByteArray s = server.toString().toUtf8(), u = user.toUtf8();
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "server", s.constData(), "user",
                               u.constData(), nullptr);
    if (error)
        g_error_free(error);
}

void DisableSecretServiceForTesting() {
    g_disabled = true;
}

} // namespace cardsync
