// The main window's link fields, photo choice, photo viewer and search.

#include "ui/tvn.h"

void TMainForm::ButtonPicClick() {}
void TMainForm::ImagePhotoClick() {}
void TMainForm::txtCompanyWebClick() {}
void TMainForm::txtHomePageClick() {}
void TMainForm::txtEmailClick() {}
void TMainForm::WebMouseMove() {}
void TMainForm::HomepageMouseMove() {}
void TMainForm::EmailMouseMove() {}
void TMainForm::FindRecord(const QString& text) { (void)text; }
