#include "exchange/naming.h"
#include "toolkit/displaytext.h"

#include <QStringList>

namespace exchange {

bool NameFromOtherFields(Contact& c) {
    if (!c.name.trimmed().isEmpty())
        return false;
    for (const QString Contact::*field : {&Contact::nick, &Contact::company, &Contact::email,
                                          &Contact::mobile, &Contact::phone1, &Contact::phone2}) {
        const QString text = (c.*field).trimmed();
        if (!text.isEmpty()) {
            c.name = text;
            return true;
        }
    }
    return false;
}

void ListName(std::vector<QString>& names, const QString& name) {
    if (names.size() < kNamesListed)
        names.push_back(name);
}

QString NamesLine(const QString& label, const std::vector<QString>& names, int64_t total,
                  bool chinese) {
    if (total <= 0)
        return {};
    // Each name cut and isolated: a summary stays readable whatever the names hold.
    QStringList shown;
    for (const QString& name : names)
        shown << toolkit::DisplayText(name);
    QString line = chinese ? label + QStringLiteral("：") + shown.join(QStringLiteral("、"))
                           : label + QStringLiteral(": ") + shown.join(QStringLiteral(", "));
    if (total > int64_t(names.size()))
        line += (chinese ? QStringLiteral(" 等 %1 位") : QStringLiteral(" (%1 in all)")).arg(total);
    return line;
}

} // namespace exchange
