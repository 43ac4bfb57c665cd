#include "support/listcheck.h"

#include "ui/contactlist.h"
#include "ui/tvn.h"

#include <QtTest>

namespace {

// The list shows the placeholder "-" empty; the form shows it as it is.
QString formText(const QLineEdit* e) {
    return e->text() == u"-" ? QString() : e->text();
}

// A cell without the marks that isolate it from the rest of its line.
QString plain(QString cell) {
    cell.remove(QChar(0x2068));
    cell.remove(QChar(0x2069));
    return cell;
}

bool waitRead(TContactListForm& list) {
    return QTest::qWaitFor([&] { return !list.Model->building(); }, 10000);
}

} // namespace

QString EveryRowOpensItsContact(TMainForm& f, TContactListForm& list) {
    if (!waitRead(list))
        return QStringLiteral("the list did not finish reading");
    ContactListModel* m = list.Model;
    if (int(m->total()) != f.SBRec->Max())
        return QStringLiteral("the list counts %1, the main window %2")
            .arg(m->total())
            .arg(f.SBRec->Max());
    if (list.txtSearch->text().isEmpty() &&
        list.LblCount->text() != QStringLiteral("共 %1 位联系人").arg(f.SBRec->Max()))
        return QStringLiteral("count line: ") + list.LblCount->text();
    const int rows = m->rowCount();
    for (int r = 0; r < rows; ++r) {
        const auto cell = [&](int column) { return plain(m->index(r, column).data().toString()); };
        const QStringList expected = {
            cell(ContactListModel::ColName), cell(ContactListModel::ColMobile),
            cell(ContactListModel::ColEmail), cell(ContactListModel::ColCompany)};
        list.GridContacts->setCurrentIndex(m->index(r, ContactListModel::ColName));
        list.OpenCurrent();
        if (!waitRead(list))
            return QStringLiteral("the list did not finish reading again");
        if (!f.ButtonExit->Enabled() || f.txtNum->text().isEmpty())
            return QStringLiteral("row %1 (%2) left no record shown").arg(r).arg(expected[0]);
        const QStringList shown = {formText(f.txtName), formText(f.txtMobile), formText(f.txtEmail),
                                   formText(f.txtCompany)};
        if (shown != expected)
            return QStringLiteral("row %1 names %2, the main window shows %3")
                .arg(r)
                .arg(expected.join(u'|'), shown.join(u'|'));
    }
    return {};
}
