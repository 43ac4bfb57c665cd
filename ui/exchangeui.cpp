#include "ui/exchangeui.h"

#include "exchange/transfer.h"
#include "store/errors.h"
#include "store/files.h"
#include "store/sealedstore.h"
#include "sync/state.h"
#include "toolkit/displaytext.h"
#include "toolkit/services.h"
#include "ui/exchangehost.h"
#include "ui/look.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProgressDialog>

#include <algorithm>

namespace {

using toolkit::MsgButtons;
using toolkit::MsgKind;
using toolkit::MsgResult;

std::string pathOf(const QString& s) {
    return QFile::encodeName(s).toStdString();
}

QString nameOf(const std::string& path) {
    return QFile::decodeName(QByteArray::fromStdString(path));
}

// A progress dialog with 取消 that shows only when the work lasts longer than half a
// second; before that it takes no input, so nothing can be clicked meanwhile.
class ProgressDialog {
public:
    ProgressDialog(QWidget* parent, const QString& label)
        : m_dialog(label, QStringLiteral("取消"), 0, kSteps, parent) {
        m_dialog.setObjectName(QStringLiteral("ProgressDialog"));
        m_dialog.setWindowTitle(QString::fromUtf8(kAppTitle));
        m_dialog.setAccessibleName(QString::fromUtf8(kAppTitle));
        m_dialog.setWindowModality(Qt::WindowModal);
        m_dialog.setMinimumDuration(500);
        m_dialog.setAutoClose(false);
        m_dialog.setAutoReset(false);
        m_dialog.setValue(0);
        m_clock.start();
    }
    ~ProgressDialog() { m_dialog.hide(); }

    // The progress callback: false once the user pressed 取消.
    bool operator()(int64_t done, int64_t total) {
        // The dialog is updated a few times a second, not once per contact.
        if (m_clock.elapsed() < 40)
            return !m_dialog.wasCanceled();
        m_clock.restart();
        const int64_t step = total > 0 ? done * kSteps / total : 0;
        m_dialog.setValue(int(std::clamp<int64_t>(step, 1, kSteps - 1)));
        return !m_dialog.wasCanceled();
    }

private:
    static constexpr int kSteps = 1000;
    QProgressDialog m_dialog;
    QElapsedTimer m_clock;
};

void failed(ExchangeHost& f, const QString& what, const std::string& file, const EInOutError& e) {
    f.Services().MessageDlg(
        what.arg(nameOf(e.path().empty() ? file : e.path()), QString::fromLocal8Bit(e.what())),
        MsgKind::Error, MsgButtons::Ok);
}

// After an import into the working file: the first imported record shown (else the first
// record a merge changed), the scroll bar widened to the new count.
void showImported(ExchangeHost& f, const exchange::ImportSummary& s) {
    f.ShowImported(s.imported > 0 ? s.firstNumber : s.firstChanged,
                   s.imported > 0 ? std::optional<int32_t>(s.firstNumber - 1 + int32_t(s.imported))
                                  : std::nullopt);
}

// Says whether the names are those of contacts in the store or repeated within the file,
// and names the first of them.
QString duplicatesQuestion(const exchange::DuplicateNames& d) {
    QString text;
    if (d.inFile == 0)
        text = QStringLiteral("导入的联系人中有 %1 个与已有联系人同名").arg(d.inStore);
    else if (d.inStore == 0)
        text = QStringLiteral("导入的文件中有 %1 个联系人与文件中前面的联系人同名（通讯录中没有"
                              "与之同名的）")
                   .arg(d.inFile);
    else
        text = QStringLiteral("导入的联系人中有 %1 个与已有联系人同名，另有 %2 个与文件中前面的"
                              "联系人同名")
                   .arg(d.inStore)
                   .arg(d.inFile);
    QStringList names;
    for (const QString& name : d.names)
        names << toolkit::DisplayText(name);
    text +=
        QStringLiteral("：%1%2。\n")
            .arg(names.join(QStringLiteral("、")), d.moreNames ? QStringLiteral(" 等") : QString());
    // Both sides' numbers and e-mail, so the user sees whether it is one person.
    const auto values = [](const QStringList& v) {
        QStringList shown;
        for (const QString& value : v)
            shown << toolkit::DisplayText(value);
        return v.isEmpty() ? QStringLiteral("没有电话和 E-mail")
                           : QStringLiteral("有 ") + shown.join(QStringLiteral("、"));
    };
    for (const exchange::DuplicateNames::Pair& p : d.pairs)
        text += QStringLiteral("%1：%2%3，导入的%4\n")
                    .arg(toolkit::DisplayText(p.name),
                         p.number > 0 ? QStringLiteral("记录 %1 ").arg(p.number)
                                      : QStringLiteral("文件中前面的"),
                         values(p.stored), values(p.incoming));
    text += QStringLiteral("如何处理？");
    return text;
}

} // namespace

void ImportContacts(ExchangeHost& f) {
    toolkit::Services& services = f.Services();
    const std::optional<QString> file = services.OpenFile(
        f.HostWindow(), QStringLiteral("导入联系人"),
        {QStringLiteral("联系人文件 (*.vcf *.csv)"), QStringLiteral("vCard 文件 (*.vcf)"),
         QStringLiteral("CSV 文件 (*.csv)"), QStringLiteral("所有文件 (*)")});
    if (file)
        ImportContactsFrom(f, *file);
}

void ImportContactsFrom(ExchangeHost& f, const QString& file) {
    toolkit::Services& services = f.Services();
    const std::string source = pathOf(file);
    const std::string working = f.PathOf(kWorkingFile);
    try {
        std::optional<exchange::DuplicateNames> duplicates;
        {
            ProgressDialog progress(f.HostWindow(), QStringLiteral("正在读取 %1……").arg(file));
            duplicates = exchange::CountDuplicateNames(source, working, std::ref(progress));
        }
        if (!duplicates)
            return; // cancelled while reading: nothing was changed
        exchange::Duplicates policy = exchange::Duplicates::Add;
        if (duplicates->total() > 0) {
            // Enter takes 合并, the choice that loses nothing: a contact of the same name that
            // shares no number or e-mail comes in as a contact of its own, and every value
            // the merged record had no room for goes into its note.
            const int chosen = services.Choose(
                duplicatesQuestion(*duplicates), MsgKind::Confirmation,
                {QStringLiteral("跳过"), QStringLiteral("加编号后导入"), QStringLiteral("照样导入"),
                 QStringLiteral("合并"), QStringLiteral("取消")},
                int(exchange::Duplicates::Merge));
            if (chosen < 0 || chosen > 3)
                return;
            policy = exchange::Duplicates(chosen);
        }
        exchange::ImportSummary summary;
        {
            ProgressDialog progress(f.HostWindow(), QStringLiteral("正在导入联系人……"));
            summary = exchange::ImportContacts(source, working, f.PathOf(exchange::kPhotoFolder),
                                               policy, std::ref(progress));
        }
        if (summary.cancelled) {
            services.MessageDlg(QStringLiteral("已取消导入，通讯录没有改动。"),
                                MsgKind::Information, MsgButtons::Ok);
            return;
        }
        if (summary.imported > 0 || summary.changed > 0)
            showImported(f, summary);
        services.Inform(exchange::SummaryText(summary, true), exchange::SummaryDetails(summary));
    } catch (const EInOutError& e) {
        failed(f, QStringLiteral("导入失败：文件 %1 无法读写（%2）。通讯录没有改动。 !_@"), source,
               e);
    } catch (const exchange::ENotContacts& e) {
        services.MessageDlg(e.message(true), MsgKind::Error, MsgButtons::Ok);
    }
}

void OfferImport(ExchangeHost& f, const QStringList& files) {
    for (const QString& file : files) {
        if (f.Services().MessageDlg(QStringLiteral("要从文件 %1 导入联系人吗？ @_@").arg(file),
                                    MsgKind::Confirmation, MsgButtons::YesNo) == MsgResult::Yes)
            ImportContactsFrom(f, file);
    }
}

void ExportContacts(ExchangeHost& f) {
    toolkit::Services& services = f.Services();
    const std::string working = f.PathOf(kWorkingFile);
    if (!FileExists(working) || FileSize(working) == 0) {
        services.MessageDlg(QStringLiteral("通讯录中还没有联系人，没有可导出的。 ^_^"),
                            MsgKind::Information, MsgButtons::Ok);
        return;
    }
    static const exchange::Format kFormats[] = {exchange::Format::VCard3, exchange::Format::VCard4,
                                                exchange::Format::Csv};
    const std::optional<toolkit::FileChoice> choice = services.SaveFile(
        f.HostWindow(), QStringLiteral("导出联系人"),
        {QStringLiteral("vCard 3.0 文件 (*.vcf)"), QStringLiteral("vCard 4.0 文件 (*.vcf)"),
         QStringLiteral("CSV 文件 (*.csv)")});
    if (!choice)
        return;
    exchange::Format format = kFormats[std::clamp(choice->filter, 0, 2)];
    QString file = choice->path;
    // The ending the user typed says what the file is, whatever the type list still shows;
    // only a name without one gets the listed type's ending, so the file opens in what
    // reads it.
    if (file.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive))
        format = exchange::Format::Csv;
    else if (file.endsWith(QLatin1String(".vcf"), Qt::CaseInsensitive))
        format = format == exchange::Format::VCard4 ? format : exchange::Format::VCard3;
    else
        file += QLatin1String(format == exchange::Format::Csv ? ".csv" : ".vcf");
    const std::string target = pathOf(file);
    if (FileExists(target) &&
        services.MessageDlg(QStringLiteral("文件 %1 已存在，是否替换？ @_@").arg(file),
                            MsgKind::Confirmation, MsgButtons::YesNo) != MsgResult::Yes)
        return;
    try {
        exchange::ExportResult result;
        {
            ProgressDialog progress(f.HostWindow(), QStringLiteral("正在导出联系人……"));
            result = exchange::ExportContacts(working, target, format, std::ref(progress),
                                              cardsync::ExportCardUids(f.StoreDir(), f.SaveKey()));
        }
        if (result.cancelled) {
            services.MessageDlg(QStringLiteral("已取消导出，没有写入文件。"), MsgKind::Information,
                                MsgButtons::Ok);
            return;
        }
        services.MessageDlg(
            QStringLiteral("已将 %1 个联系人导出到 %2。 ^_^").arg(result.exported).arg(file),
            MsgKind::Information, MsgButtons::Ok);
    } catch (const EInOutError& e) {
        failed(f, QStringLiteral("导出失败：文件 %1 无法写入（%2）。没有写入任何内容。 !_@"),
               target, e);
    }
}

bool ExchangeStaysEnabled(const std::string& workingFile) {
    return FileExists(workingFile) && FileSize(workingFile) == 0;
}
