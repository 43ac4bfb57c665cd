#include "ui/find.h"

#include "ui/tvn.h"

TFindForm::TFindForm(TMainForm* main) : QWidget(nullptr, Qt::Window), m_main(main) {
    setObjectName(QStringLiteral("FindForm"));
    setWindowTitle(QStringLiteral("查找"));
    setFixedSize(201, 155);
    txtFind = new toolkit::Edit(this);
    txtFind->setObjectName(QStringLiteral("txtFind"));
    txtFind->setGeometry(8, 8, 185, 21);
    txtFind->setAccessibleName(QStringLiteral("查找"));
    main->Router().AddWindow(this);
}
