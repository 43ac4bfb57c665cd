#pragma once
// The About box.

#include <QWidget>

class TMainForm;

class TAboutBox : public QWidget {
public:
    explicit TAboutBox(TMainForm* main);
};
